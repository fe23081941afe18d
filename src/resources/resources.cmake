# The message table: a host tool compresses the texts and the dialog template at build time
# into a generated source of the stub (nothing compressed is kept in the repository).
add_executable(message_table_generator
    ${CMAKE_CURRENT_LIST_DIR}/generator/message_table_generator.cpp)
target_compile_features(message_table_generator PRIVATE cxx_std_20)
target_link_libraries(message_table_generator PRIVATE PkgConfig::LIBDEFLATE)

set(OVSE_MESSAGE_TABLE_SOURCE ${CMAKE_BINARY_DIR}/generated/message_table_data.cpp)
add_custom_command(
  OUTPUT ${OVSE_MESSAGE_TABLE_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND message_table_generator ${CMAKE_CURRENT_LIST_DIR}/messages.txt
          ${CMAKE_CURRENT_LIST_DIR}/main_dialog.dlg ${CMAKE_SOURCE_DIR}/src/package/dialog_ids.h
          ${OVSE_MESSAGE_TABLE_SOURCE}
  DEPENDS message_table_generator ${CMAKE_CURRENT_LIST_DIR}/messages.txt
          ${CMAKE_CURRENT_LIST_DIR}/main_dialog.dlg ${CMAKE_SOURCE_DIR}/src/package/dialog_ids.h
  COMMENT "Compressing the message table"
  VERBATIM)
list(APPEND OVSE_GENERATED_SOURCES ${OVSE_MESSAGE_TABLE_SOURCE})
