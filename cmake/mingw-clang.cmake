# What both toolchain files share; OVSE_MINGW_TRIPLE names the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${OVSE_MINGW_TRIPLE})
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${OVSE_MINGW_TRIPLE})

find_program(OVSE_CLANG NAMES clang REQUIRED)
find_program(OVSE_CLANGXX NAMES clang++ REQUIRED)
set(CMAKE_C_COMPILER ${OVSE_CLANG})
set(CMAKE_CXX_COMPILER ${OVSE_CLANGXX})
set(CMAKE_C_COMPILER_TARGET ${OVSE_MINGW_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${OVSE_MINGW_TRIPLE})
# The stub's import tables are an assembly file the build writes (cmake/pe-import-tables.py).
set(CMAKE_ASM_COMPILER ${OVSE_CLANG})
set(CMAKE_ASM_COMPILER_TARGET ${OVSE_MINGW_TRIPLE})
find_program(CMAKE_RC_COMPILER NAMES ${OVSE_MINGW_TRIPLE}-windres REQUIRED)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")

# mingw-w64's headers and libraries; programs (generators, Python) come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${OVSE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The compiler checks link a program with the C runtime, which the stub never uses: a static
# library is enough to test that the compiler works.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
