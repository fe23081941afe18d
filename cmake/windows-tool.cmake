# ovse.exe, the builder for Windows x64 (tools/ovse/windows is the sub-project): libdeflate
# cross-built from Debian's own source package of the version installed here, fetched from
# this machine's mirror (scripts/debian-source) and kept in deps/; then the tool itself,
# carrying the three stubs, into bin/ovse.exe.
option(OVSE_WINDOWS_TOOL "Build ovse.exe for Windows x64 (needs the Windows stubs)" ON)
if(OVSE_WINDOWS_TOOL)
  execute_process(COMMAND dpkg-query -W -f=\${source:Version} libdeflate-dev
                  OUTPUT_VARIABLE OVSE_LIBDEFLATE_VERSION RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT OVSE_LIBDEFLATE_VERSION)
    message(FATAL_ERROR "libdeflate-dev is not installed (scripts/setup installs it)")
  endif()
  set(deps ${CMAKE_BINARY_DIR}/deps)
  set(libdeflate_prefix ${deps}/windows-x64/libdeflate)
  set(libdeflate_lib ${libdeflate_prefix}/lib/libdeflatestatic.lib)
  # The source is unpacked once and copied for the build: its Makefile builds in place.
  ExternalProject_Add(libdeflate_windows_x64
    DOWNLOAD_COMMAND ${CMAKE_SOURCE_DIR}/scripts/debian-source libdeflate ${OVSE_LIBDEFLATE_VERSION} ${deps}/source
    SOURCE_DIR ${deps}/source/libdeflate
    BINARY_DIR ${deps}/windows-x64/libdeflate-build
    CONFIGURE_COMMAND ${CMAKE_COMMAND} -E copy_directory <SOURCE_DIR> <BINARY_DIR>
    BUILD_COMMAND make -s -C <BINARY_DIR> CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar libdeflatestatic.lib
    INSTALL_COMMAND ${CMAKE_COMMAND} -E make_directory ${libdeflate_prefix}/lib ${libdeflate_prefix}/include
            COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/libdeflatestatic.lib ${libdeflate_prefix}/lib/
            COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/libdeflate.h ${libdeflate_prefix}/include/
    BUILD_BYPRODUCTS ${libdeflate_lib})

  add_custom_target(ovse_windows_tool_inputs DEPENDS ${OVSE_GENERATED_SOURCES} ${OVSE_ENGINE_ONLY_SOURCES})
  set(exe ${CMAKE_BINARY_DIR}/bin/ovse.exe)
  ExternalProject_Add(ovse_exe_windows_x64
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tools/ovse/windows
    BINARY_DIR ${CMAKE_BINARY_DIR}/windows-tool-x64
    CMAKE_ARGS -G Ninja
               -DCMAKE_BUILD_TYPE=Release
               -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-x86_64-w64-mingw32-gcc.cmake
               -DOVSE_GENERATED_DIR=${CMAKE_BINARY_DIR}/generated
               -DOVSE_LIBDEFLATE_DIR=${libdeflate_prefix}
               -DOVSE_STUB_LINUX=${CMAKE_BINARY_DIR}/bin/ovse-stub
               -DOVSE_STUB_WINDOWS_X64=${CMAKE_BINARY_DIR}/stubs/windows-x64/ovse-stub.exe
               -DOVSE_STUB_WINDOWS_X86=${CMAKE_BINARY_DIR}/stubs/windows-x86/ovse-stub.exe
               -DOVSE_EXE_OUTPUT=${exe}
               -DOVSE_VERSION=${PROJECT_VERSION}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${exe}
    DEPENDS libdeflate_windows_x64 ovse_windows_tool_inputs ovse-stub
            ovse_stub_windows_x64 ovse_stub_windows_x86
    USES_TERMINAL_BUILD ON)
else()
  set_tests_properties(wine_test_ovse_exe PROPERTIES DISABLED ON)
endif()
