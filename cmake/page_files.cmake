# The page build (ui/dist), compressed into a constant table compiled into the
# program. The table is made by a small host tool at build time; it is made
# again whenever a file of the page build changes, appears or goes away.
# Without a page build the table is empty and the program still builds.

add_executable(embed_pages ${CMAKE_SOURCE_DIR}/tools/embed_pages.cpp)
target_link_libraries(embed_pages PRIVATE PkgConfig::BROTLI)

set(PAGE_DIST_DIR ${CMAKE_SOURCE_DIR}/ui/dist)
set(PAGE_FILES_SOURCE ${CMAKE_BINARY_DIR}/generated/page_files_table.cpp)

# CONFIGURE_DEPENDS re-runs the glob at every build, so files added or removed
# by a new page build (new content tags) reach the table.
file(GLOB_RECURSE PAGE_DIST_FILES CONFIGURE_DEPENDS ${PAGE_DIST_DIR}/*)

add_custom_command(
  OUTPUT ${PAGE_FILES_SOURCE}
  COMMAND embed_pages ${PAGE_DIST_DIR} ${PAGE_FILES_SOURCE}
  DEPENDS embed_pages ${PAGE_DIST_FILES}
  COMMENT "Compressing the page build into the page-file table"
  VERBATIM)
