# Cross build for 64-bit Windows with the mingw-w64 compilers of the POSIX thread model
# (std::thread and std::mutex need it). Everything is linked statically, so a program runs
# on a bare Windows, or under Wine, without any of the compiler's DLLs beside it.
#
#   cmake -S . -B build-win64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DGASMETER_GUI=OFF -DGASMETER_BENCH=OFF

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GASMETER_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${GASMETER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GASMETER_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${GASMETER_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GASMETER_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs of this build run under Wine on the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# No GoogleTest package exists for the target; the tests build it from its sources.
set(GASMETER_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the Windows tests")
