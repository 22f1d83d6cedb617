# Kly4qzt.dll for 32-bit Windows (i686) or 64-bit Windows (x86_64, the camera on WinUSB
# only), and its import library Kly4qzt.lib.
# The exports come from Kly4qzt.def only (names and ordinals); the C and C++ runtimes
# and winpthread are linked in, so the DLL imports nothing but system DLLs.
add_library(kly4qzt SHARED ${KLY_OBJECTS} ${PROJECT_SOURCE_DIR}/src/Kly4qzt.def)
set_target_properties(kly4qzt PROPERTIES
  OUTPUT_NAME Kly4qzt PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib"
  # Beside the Windows programs that load it (tests, tools).
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
target_include_directories(kly4qzt PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_options(kly4qzt PRIVATE -static -static-libgcc -static-libstdc++
  -Wl,--no-insert-timestamp)
target_link_libraries(kly4qzt PRIVATE setupapi user32 kernel32)
add_library(Kly4qzt::kly4qzt ALIAS kly4qzt)

install(TARGETS kly4qzt
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kly4qzt DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
