# Shared part of windows-x64.cmake and windows-x86.cmake: the compilers of
# ZQ_MINGW_TRIPLET, every program and library linked statically against the
# compiler's runtime (so a DLL or test needs only the system's DLLs), and
# Wine to run the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ZQ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZQ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZQ_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${ZQ_MINGW_TRIPLET}-objdump)
set(CMAKE_C_FLAGS_INIT "${ZQ_MINGW_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZQ_MINGW_FLAGS}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${ZQ_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and test discovery run the .exe files through scripts/wine-run.sh.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
