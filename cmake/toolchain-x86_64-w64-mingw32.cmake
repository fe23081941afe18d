# Cross-compiling the Windows x64 stub: clang for the x86_64-w64-mingw32 target over
# mingw-w64's headers and import libraries, linked by lld (GNU ld 2.40 crashes linking with
# -flto and -nostartfiles), resources by binutils' windres.
set(OVSE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang.cmake)
