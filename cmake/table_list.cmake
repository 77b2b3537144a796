# SPDX-License-Identifier: MIT
# Lists of tables written at build time: every table of a type that a library's files define.
#
#   kvo_table_list(LIBRARY TYPE NAMESPACE HEADER FUNCTION)
#
# Adds to the library a source, written by cmake/write_table_list.cmake from the library's own
# sources whenever one of them changes, that defines
#   std::span<const TYPE* const> FUNCTION()
# in NAMESPACE, declared in HEADER: every table the sources define as "extern const TYPE NAME{"
# at the start of a line, in the order of the library's files. A new table is its own file and
# nothing else (the library's glob, with CONFIGURE_DEPENDS, finds the file).
function(kvo_table_list library type namespace header function)
  get_target_property(sources ${library} SOURCES)
  set(output ${CMAKE_BINARY_DIR}/generated/${function}.cpp)
  set(stamp ${CMAKE_BINARY_DIR}/generated/${function}.stamp)
  string(REPLACE ";" "|" source_list "${sources}")
  # The stamp says when the sources were last scanned; the list changes only with the tables.
  add_custom_command(OUTPUT ${stamp}
    BYPRODUCTS ${output}
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=${library} -DTYPE=${type} -DNAMESPACE=${namespace}
            -DHEADER=${header} -DFUNCTION=${function} -DOUTPUT=${output} -DSTAMP=${stamp}
            "-DSOURCES=${source_list}" -P ${CMAKE_SOURCE_DIR}/cmake/write_table_list.cmake
    DEPENDS ${sources} ${CMAKE_SOURCE_DIR}/cmake/write_table_list.cmake
    COMMENT "Listing the ${type} tables of ${library}"
    VERBATIM)
  target_sources(${library} PRIVATE ${output} ${stamp})
endfunction()
