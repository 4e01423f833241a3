# Windows x86 (32-bit), cross-built with Debian's mingw-w64 (the -posix
# compilers). Float arithmetic in SSE registers: mingw's i686 compiler
# defaults to x87, which rounds differently and would change output bits.
# Tests run under Wine (wine32).
set(ZQ_MINGW_TRIPLET i686-w64-mingw32)
set(ZQ_MINGW_FLAGS "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/windows-mingw.cmake)
