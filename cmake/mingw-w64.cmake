# mingw-w64.cmake - builds quorp.exe for 64-bit Windows with Debian's mingw-w64 (posix threads).
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUORP_MINGW x86_64-w64-mingw32)
# The posix flavour: GoogleTest needs std::thread and std::mutex.
set(CMAKE_C_COMPILER ${QUORP_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORP_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORP_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUORP_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run under Wine; Debian puts its 64-bit loader outside PATH.
find_program(QUORP_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
# Without address randomization: see scripts/windows.sh.
find_program(QUORP_SETARCH setarch)
if(QUORP_WINE AND QUORP_SETARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORP_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R ${QUORP_WINE})
elseif(QUORP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUORP_WINE})
endif()
