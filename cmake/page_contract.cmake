# The page's side of the contract with the back end
# (ui/src/lib/contract.generated.ts) is written from the command table and the
# record declarations by tools/page_contract.cpp. The build fails while the
# committed file differs from them, so a renamed argument or record field
# reaches the page's type check; `cmake --build build --target
# write_page_contract` writes it again.
set(PAGE_CONTRACT_FILE ${CMAKE_SOURCE_DIR}/ui/src/lib/contract.generated.ts)
add_executable(page_contract ${CMAKE_SOURCE_DIR}/tools/page_contract.cpp ${BUILTIN_ENDPOINT_SOURCE})
target_link_libraries(page_contract PRIVATE tarvo_core)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/page_contract.checked
  COMMAND page_contract ${PAGE_CONTRACT_FILE}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/page_contract.checked
  DEPENDS page_contract ${PAGE_CONTRACT_FILE}
  COMMENT "Checking the page contract against the command table")
add_custom_target(page_contract_check ALL DEPENDS ${CMAKE_BINARY_DIR}/page_contract.checked)
add_custom_target(write_page_contract
  COMMAND page_contract --write ${PAGE_CONTRACT_FILE}
  DEPENDS page_contract)
add_test(NAME page_contract COMMAND page_contract ${PAGE_CONTRACT_FILE})
