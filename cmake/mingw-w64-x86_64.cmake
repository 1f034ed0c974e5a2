# Cross-compiles for 64-bit Windows with mingw-w64 (the posix threads variant, for std::thread)
# and links statically, so the .exe needs no DLL beyond the system's own. Tests run under Wine
# through Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZUQ_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZUQ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUQ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZUQ_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZUQ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs built here are run by CTest (and by gtest's test discovery) through Wine.
find_program(ZUQ_WINE NAMES wine wine64)
if(ZUQ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZUQ_WINE}")
endif()
