# Windows x64, cross-built with Debian's mingw-w64 (the -posix compilers:
# the win32 thread model has no std::mutex). Tests run under Wine.
set(ZQ_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)
