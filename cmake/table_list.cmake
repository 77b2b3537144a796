# SPDX-License-Identifier: MIT
# Lists of tables written at configure time: every table of a type that a library's files define.
#
#   kvo_table_list(LIBRARY TYPE NAMESPACE HEADER FUNCTION)
#
# Scans the library's sources for definitions "extern const TYPE NAME{" (at the start of a line)
# and adds a source to the library that defines
#   std::span<const TYPE* const> FUNCTION()
# in NAMESPACE, declared in HEADER, returning the tables in the order of the library's files. A
# new table is its own file and nothing else: the next configure (a glob with CONFIGURE_DEPENDS
# finds the file, an edit of a scanned file re-runs it) puts it in the list.
function(kvo_table_list library type namespace header function)
  get_target_property(sources ${library} SOURCES)
  set(names "")
  foreach(source IN LISTS sources)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(STRINGS ${source} lines REGEX "^extern const ${type} [A-Za-z0-9_]+ *{")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "^extern const ${type} ([A-Za-z0-9_]+)" matched "${line}")
      list(APPEND names ${CMAKE_MATCH_1})
    endforeach()
  endforeach()
  list(LENGTH names count)
  if(count EQUAL 0)
    message(FATAL_ERROR "kvo_table_list: no ${type} is defined in the files of ${library}")
  endif()
  set(text "// Written by CMake (cmake/table_list.cmake): every ${type} of ${library}.\n")
  string(APPEND text "#include <array>\n#include <span>\n\n#include \"${header}\"\n\n")
  string(APPEND text "namespace ${namespace} {\n\n")
  set(pointers "")
  foreach(name IN LISTS names)
    string(APPEND text "extern const ${type} ${name};\n")
    string(APPEND pointers "    &${name},\n")
  endforeach()
  string(APPEND text "\nnamespace {\nconst std::array<const ${type}*, ${count}> TABLES{\n")
  string(APPEND text "${pointers}};\n}  // namespace\n\n")
  string(APPEND text "std::span<const ${type}* const> ${function}() { return TABLES; }\n\n")
  string(APPEND text "}  // namespace ${namespace}\n")
  set(output ${CMAKE_BINARY_DIR}/generated/${function}.cpp)
  # Written only when it changes, so a configure does not rebuild the library.
  set(old "")
  if(EXISTS ${output})
    file(READ ${output} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${output} "${text}")
  endif()
  target_sources(${library} PRIVATE ${output})
endfunction()
