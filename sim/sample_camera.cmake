# The built-in sample camera, generated at build time from procedural scenes (no image
# files). KLY_SAMPLE_CAMERA_FILE names the image for klycam and tests.
add_executable(kly_make_sample_camera ${CMAKE_CURRENT_SOURCE_DIR}/make_sample_camera.cpp)
target_link_libraries(kly_make_sample_camera PRIVATE kly_sim_builder)

set(KLY_SAMPLE_CAMERA_FILE ${CMAKE_BINARY_DIR}/sim/sample-camera.klycam CACHE INTERNAL
    "The built-in sample camera image")
add_custom_command(OUTPUT ${KLY_SAMPLE_CAMERA_FILE}
  COMMAND kly_make_sample_camera ${KLY_SAMPLE_CAMERA_FILE}
  DEPENDS kly_make_sample_camera
  COMMENT "Generating the sample camera")
add_custom_target(kly_sample_camera ALL DEPENDS ${KLY_SAMPLE_CAMERA_FILE})
