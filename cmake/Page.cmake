# The page: built by Vite into frontend/dist, then brotli-compressed file by file into a
# table that is compiled into orvanta (tools/embed_page writes the table's source).
add_executable(embed_page tools/embed_page.cpp)
target_link_libraries(embed_page PRIVATE PkgConfig::BROTLI)
target_compile_features(embed_page PRIVATE cxx_std_23)

set(PAGE_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(PAGE_DIST ${PAGE_DIR}/dist)
set(PAGE_STAMP ${CMAKE_BINARY_DIR}/page.stamp)
set(ORVANTA_PAGE_SOURCE ${CMAKE_BINARY_DIR}/embedded_page.cpp)

if(ORVANTA_BUILD_PAGE AND EXISTS ${PAGE_DIR}/package.json)
  find_program(NPM npm REQUIRED)
  file(GLOB_RECURSE PAGE_INPUTS CONFIGURE_DEPENDS
    ${PAGE_DIR}/src/* ${PAGE_DIR}/public/*)
  list(APPEND PAGE_INPUTS ${PAGE_DIR}/index.html ${PAGE_DIR}/package.json
    ${PAGE_DIR}/package-lock.json ${PAGE_DIR}/vite.config.ts)
  add_custom_command(OUTPUT ${PAGE_STAMP}
    # The project's own Node.js, when scripts/setup installed one, runs npm and the toolchain.
    COMMAND ${CMAKE_COMMAND} -E env --modify PATH=path_list_prepend:${CMAKE_SOURCE_DIR}/.tools/node_modules/.bin
      VITE_API_ORIGIN=${ORVANTA_API_ORIGIN} ${NPM} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${PAGE_STAMP}
    WORKING_DIRECTORY ${PAGE_DIR}
    DEPENDS ${PAGE_INPUTS}
    COMMENT "Building the page"
    VERBATIM)
else()
  # Embeds whatever frontend/dist holds, again whenever its files change.
  file(GLOB_RECURSE PAGE_DIST_FILES CONFIGURE_DEPENDS ${PAGE_DIST}/*)
  add_custom_command(OUTPUT ${PAGE_STAMP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PAGE_DIST}
    COMMAND ${CMAKE_COMMAND} -E touch ${PAGE_STAMP}
    DEPENDS ${PAGE_DIST_FILES}
    VERBATIM)
endif()

add_custom_command(OUTPUT ${ORVANTA_PAGE_SOURCE}
  COMMAND embed_page ${PAGE_DIST} ${ORVANTA_PAGE_SOURCE} ${CMAKE_BINARY_DIR}/page-blobs
  DEPENDS embed_page ${PAGE_STAMP}
  COMMENT "Embedding the page"
  VERBATIM)

# The sign-in receiver's page carries the icon through .incbin, which the compiler's
# dependency scan doesn't see.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/app/auth_loopback.cpp PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/frontend/src/assets/orvanta-icon.png)
