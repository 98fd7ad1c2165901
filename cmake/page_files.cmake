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

# A file that changes exactly when the list of page files does: a removed file
# leaves no dependency behind, so the list itself must be one.
string(SHA256 PAGE_DIST_LIST_HASH "${PAGE_DIST_FILES}")
set(PAGE_DIST_LIST_STAMP ${CMAKE_BINARY_DIR}/generated/page_files.list)
file(CONFIGURE OUTPUT ${PAGE_DIST_LIST_STAMP} CONTENT "${PAGE_DIST_LIST_HASH}\n")

add_custom_command(
  OUTPUT ${PAGE_FILES_SOURCE}
  COMMAND embed_pages ${PAGE_DIST_DIR} ${PAGE_FILES_SOURCE}
  DEPENDS embed_pages ${PAGE_DIST_LIST_STAMP} ${PAGE_DIST_FILES}
  COMMENT "Compressing the page build into the page-file table"
  VERBATIM)
