# What the mingw-w64 toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR and
# KLY_MINGW_PREFIX (the compilers' target triplet) and includes this.

# The posix thread flavour of the compiler gives the test program std::thread; the DLL
# links its runtimes (libgcc, libstdc++, winpthread) statically either way.
set(CMAKE_SYSTEM_NAME Windows)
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
