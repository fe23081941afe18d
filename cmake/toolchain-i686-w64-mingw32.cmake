# Cross-compiling the Windows x86 stub: clang for the i686-w64-mingw32 target over mingw-w64's
# headers and import libraries, linked by lld, resources by binutils' windres.
set(OVSE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-clang.cmake)
