# 32-bit x86 Linux on an x86-64 Debian machine: gcc -m32 with the multiarch
# i386 libraries (scripts/install-deps.sh --i386). Float arithmetic in SSE
# registers, as on x86-64: x87 arithmetic would round differently and change
# output bits (frame/sem_abi.h refuses to build with FLT_EVAL_METHOD != 0).
# 64-bit file offsets, so that zqhost writes files past 2 GB as on x86-64.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse -D_FILE_OFFSET_BITS=64")
# pkg-config answers for the i386 libraries, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
