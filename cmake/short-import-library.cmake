# Writes an import library of short import objects (the form llvm-dlltool writes: a name and
# a DLL, no code) offering every function that mingw-w64's own import library for that DLL
# offers. Run by the Windows stub's build with cmake -P:
#   NM        binutils' nm for the target       DLLTOOL   llvm-dlltool
#   SOURCE    mingw-w64's import library (libkernel32.a)
#   DLL       the DLL's name as the image imports it (KERNEL32.dll)
#   MACHINE   llvm-dlltool's machine: i386 or i386:x86-64
#   OUTPUT    the library to write; its .def file is written beside it
#
# Why: mingw-w64's libraries hold each import as a small object whose jump stub ("jmp
# *__imp_Name") is a plain code section, which lld keeps for every function imported (8 bytes
# each, and a base relocation each on x86) although the program calls through the import
# address table only. From a short import object lld makes such a stub only when it is called.
foreach(var NM DLLTOOL SOURCE DLL MACHINE OUTPUT)
  if(NOT ${var})
    message(FATAL_ERROR "short-import-library: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${NM} ${SOURCE} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
# Each import defines its address-table slot: "00000000 I __imp_Name" (x64) or
# "00000000 I __imp__Name@8" (x86, stdcall decoration kept; llvm-dlltool -k imports it by the
# undecorated name, as mingw-w64 does).
if(MACHINE STREQUAL "i386")
  set(prefix "__imp__")
  set(kill_at -k)
else()
  set(prefix "__imp_")
  set(kill_at "")
endif()
string(REGEX MATCHALL " I ${prefix}[^\r\n]+" slots "${symbols}")
list(LENGTH slots count)
if(count EQUAL 0)
  message(FATAL_ERROR "short-import-library: no import in ${SOURCE}")
endif()
set(names "")
foreach(slot IN LISTS slots)
  string(REPLACE " I ${prefix}" "" name "${slot}")
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
list(JOIN names "\n" exports)

get_filename_component(dir ${OUTPUT} DIRECTORY)
get_filename_component(base ${OUTPUT} NAME_WE)
set(def ${dir}/${base}.def)
file(WRITE ${def} "LIBRARY ${DLL}\nEXPORTS\n${exports}\n")
execute_process(COMMAND ${DLLTOOL} -m ${MACHINE} ${kill_at} -d ${def} -l ${OUTPUT}
                COMMAND_ERROR_IS_FATAL ANY)
