# Cross-build for 64-bit Windows with mingw-w64 (Debian: g++-mingw-w64-x86-64).
#   cmake -S . -B build-win64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-mingw.cmake
#   ninja -C build-win64
# The posix thread flavour of the compiler gives the test program std::thread; the DLL
# links its runtimes (libgcc, libstdc++, winpthread) statically either way.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KLY_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${KLY_MINGW_PREFIX}-gcc-posix ${KLY_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KLY_MINGW_PREFIX}-g++-posix ${KLY_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KLY_MINGW_PREFIX}-windres)
find_program(KLY_MINGW_OBJDUMP NAMES ${KLY_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KLY_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs run under Wine when CMake or CTest needs to run one.
find_program(KLY_WINE NAMES wine)
if(KLY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KLY_WINE})
endif()
