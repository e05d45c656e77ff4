# Cross-build for 64-bit Windows with Debian's MinGW-w64 GCC (POSIX thread
# model, for std::thread and std::mutex). Only the layers without Qt are
# built this way; see the top CMakeLists.txt.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TALLYFIX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TALLYFIX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALLYFIX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TALLYFIX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TALLYFIX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs run under Wine, through a wrapper that keeps Wine's
# prefix inside the build folder and runs without a display.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run)
