# The bitmap fonts: a host tool rasterizes DejaVu Sans with FreeType at build time, and its
# output joins the stub as generated data.
find_package(Freetype REQUIRED)

set(OVSE_FONT_FILE "" CACHE FILEPATH "DejaVu Sans (DejaVuSans.ttf) for the bitmap fonts")
if(NOT OVSE_FONT_FILE)
  find_program(OVSE_FC_MATCH fc-match)
  if(OVSE_FC_MATCH)
    execute_process(COMMAND ${OVSE_FC_MATCH} -f "%{file}" "DejaVu Sans:style=Book"
                    OUTPUT_VARIABLE matched ERROR_QUIET)
    get_filename_component(matched_name "${matched}" NAME)
    if(matched_name STREQUAL "DejaVuSans.ttf" AND EXISTS "${matched}")
      set(OVSE_FONT_FILE "${matched}")
    endif()
  endif()
endif()
if(NOT OVSE_FONT_FILE AND EXISTS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
  set(OVSE_FONT_FILE /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
endif()
if(NOT OVSE_FONT_FILE OR NOT EXISTS "${OVSE_FONT_FILE}")
  message(FATAL_ERROR "DejaVuSans.ttf not found: install fonts-dejavu-core (scripts/setup) "
                      "or pass -DOVSE_FONT_FILE=/path/to/DejaVuSans.ttf")
endif()
message(STATUS "Bitmap fonts from ${OVSE_FONT_FILE}")

add_executable(font_generator ${CMAKE_CURRENT_LIST_DIR}/generator/font_generator.cpp)
target_compile_features(font_generator PRIVATE cxx_std_20)
target_link_libraries(font_generator PRIVATE Freetype::Freetype PkgConfig::LIBDEFLATE)

# The tools link the tables as data; the stub links them packed and a record to unpack them
# into (package/fonts.cpp unpacks them at start-up). The packed copy is in both, so that the
# tests can unpack it too.
set(OVSE_FONT_TABLES ${CMAKE_BINARY_DIR}/generated/fonts_data.cpp)
set(OVSE_FONT_PACKED ${CMAKE_BINARY_DIR}/generated/fonts_packed.cpp)
set(OVSE_FONT_STORE ${CMAKE_BINARY_DIR}/generated/fonts_store.cpp)
add_custom_command(
  OUTPUT ${OVSE_FONT_TABLES} ${OVSE_FONT_PACKED} ${OVSE_FONT_STORE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND font_generator ${OVSE_FONT_FILE} ${OVSE_FONT_TABLES} ${OVSE_FONT_PACKED} ${OVSE_FONT_STORE}
  DEPENDS font_generator ${OVSE_FONT_FILE}
  COMMENT "Rasterizing the bitmap fonts"
  VERBATIM)
list(APPEND OVSE_GENERATED_SOURCES ${OVSE_FONT_PACKED})
list(APPEND OVSE_ENGINE_ONLY_SOURCES ${OVSE_FONT_TABLES})
list(APPEND OVSE_STUB_ONLY_SOURCES ${OVSE_FONT_STORE})
