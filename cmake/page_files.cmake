# Filled in by the page build step; until the page exists there is no table.
set(PAGE_FILES_SOURCE "")
