# The library table (cmake/layers.txt): each library's folders and links. The libraries of the
# desktop application (those under src/) are built from it here; the backend service and the
# companion programs take their links from it with orvanta_layer_links. The include check
# reads the same table.
set(ORVANTA_LAYER_TABLE ${CMAKE_SOURCE_DIR}/cmake/layers.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ORVANTA_LAYER_TABLE})

set(ORVANTA_LAYERS "")
set(ORVANTA_DESKTOP_LAYERS "")
file(STRINGS ${ORVANTA_LAYER_TABLE} orvanta_layer_rows)
foreach(row ${orvanta_layer_rows})
  string(REGEX REPLACE "#.*" "" row "${row}")
  string(STRIP "${row}" row)
  if(row STREQUAL "")
    continue()
  endif()
  string(FIND "${row}" "|" bar)
  if(bar EQUAL -1)
    message(FATAL_ERROR "cmake/layers.txt: a library row needs '|' between its folders and links: ${row}")
  endif()
  string(SUBSTRING "${row}" 0 ${bar} left)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${row}" ${after} -1 right)
  separate_arguments(left UNIX_COMMAND "${left}")
  separate_arguments(right UNIX_COMMAND "${right}")
  list(POP_FRONT left name)
  list(APPEND ORVANTA_LAYERS ${name})
  set(ORVANTA_LAYER_${name}_FOLDERS ${left})
  set(ORVANTA_LAYER_${name}_LINKS ${right})
  list(GET left 0 first)
  if(first MATCHES "^src/")
    list(APPEND ORVANTA_DESKTOP_LAYERS ${name})
  endif()
endforeach()

# Links `target` with the libraries the table gives library `name`.
function(orvanta_layer_links target name)
  if(NOT name IN_LIST ORVANTA_LAYERS)
    message(FATAL_ERROR "cmake/layers.txt names no library ${name}")
  endif()
  foreach(link ${ORVANTA_LAYER_${name}_LINKS})
    target_link_libraries(${target} PUBLIC orvanta_${link})
  endforeach()
endfunction()

# The sources of a desktop library: every .cpp of its folders (a file named in the table, such
# as the process entry, belongs to the executable instead).
function(orvanta_layer_sources out name)
  set(sources "")
  foreach(folder ${ORVANTA_LAYER_${name}_FOLDERS})
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
      list(APPEND sources ${found})
    endif()
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# The include check runs before any library is compiled, so an include against the table fails
# the build as well as the tests.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ORVANTA_INCLUDE_CHECK ${CMAKE_SOURCE_DIR}/tests/layers/check_includes.py)
file(GLOB_RECURSE orvanta_checked_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/src/*.cpp
  ${CMAKE_SOURCE_DIR}/backend/*.h ${CMAKE_SOURCE_DIR}/backend/*.cpp
  ${CMAKE_SOURCE_DIR}/companions/*.h ${CMAKE_SOURCE_DIR}/companions/*.cpp)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/include_check.stamp
  COMMAND ${Python3_EXECUTABLE} ${ORVANTA_INCLUDE_CHECK} ${CMAKE_SOURCE_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/include_check.stamp
  DEPENDS ${ORVANTA_INCLUDE_CHECK} ${ORVANTA_LAYER_TABLE} ${orvanta_checked_sources}
  COMMENT "Checking every include against cmake/layers.txt")
add_custom_target(orvanta_include_check DEPENDS ${CMAKE_BINARY_DIR}/include_check.stamp)
