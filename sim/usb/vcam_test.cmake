# Tests whose process drives the virtual USB camera through libusb: the umockdev
# preload from the start, TMPDIR inside the build tree (a failed run leaves its testbed
# folder there, not in /tmp), and under the sanitizers the preload allowed in front of
# their runtime.
set(KLY_VCAM_TMPDIR ${CMAKE_BINARY_DIR}/vcam-tmp CACHE INTERNAL "TMPDIR of virtual camera tests")
file(MAKE_DIRECTORY ${KLY_VCAM_TMPDIR})
set(KLY_VCAM_ENVIRONMENT
  "LD_PRELOAD=path_list_prepend:${KLY_UMOCKDEV_PRELOAD}"
  "TMPDIR=set:${KLY_VCAM_TMPDIR}")
if(KLY_SANITIZE)
  list(APPEND KLY_VCAM_ENVIRONMENT "ASAN_OPTIONS=string_append::verify_asan_link_order=0")
endif()
set(KLY_VCAM_ENVIRONMENT "${KLY_VCAM_ENVIRONMENT}" CACHE INTERNAL
  "ENVIRONMENT_MODIFICATION of virtual camera tests")

# kly_add_vcam_test(NAME <name> COMMAND <command> [args...]): a ctest run like that.
function(kly_add_vcam_test)
  cmake_parse_arguments(ARG "" "NAME" "COMMAND" ${ARGN})
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
  set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT_MODIFICATION "${KLY_VCAM_ENVIRONMENT}")
endfunction()

# kly_discover_vcam_tests(<gtest target> [gtest_discover_tests options]): each GoogleTest
# case of the target as such a ctest. gtest_discover_tests cannot carry a list in its
# PROPERTIES, so a ctest script of ours sets the environment on the tests it found.
function(kly_discover_vcam_tests target)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES TEST_LIST ${target}_vcam_tests ${ARGN})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_vcam_environment.cmake)
  file(WRITE ${script} "foreach(test IN LISTS ${target}_vcam_tests)\n"
    "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT_MODIFICATION \"${KLY_VCAM_ENVIRONMENT}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
