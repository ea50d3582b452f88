# The page: its unit tests and type check, its build into dist/, and the browser tests against the harness.
find_program(TARNWELL_NPM npm)
find_program(TARNWELL_NODE node)
if(NOT TARNWELL_NPM OR NOT TARNWELL_NODE)
  message(WARNING "node and npm are missing: the page's tests are not registered")
  return()
endif()

add_test(NAME page_unit COMMAND ${TARNWELL_NPM} --prefix ${CMAKE_SOURCE_DIR}/ui test)
set_tests_properties(page_unit PROPERTIES TIMEOUT 300 ENVIRONMENT "NO_COLOR=1")

# The bundle alone: page_unit runs the type check.
add_test(NAME page_build COMMAND ${CMAKE_SOURCE_DIR}/ui/node_modules/.bin/vite build
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(page_build PROPERTIES TIMEOUT 300 FIXTURES_SETUP page_dist)

file(GLOB TARNWELL_BROWSER_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/browser/*.test.mjs)
foreach(test_file IN LISTS TARNWELL_BROWSER_TESTS)
  get_filename_component(name ${test_file} NAME_WE)
  add_test(NAME page_browser_${name} COMMAND ${TARNWELL_NODE} --test --test-reporter=spec ${test_file})
  set_tests_properties(page_browser_${name} PROPERTIES
    TIMEOUT 600
    FIXTURES_REQUIRED page_dist
    ENVIRONMENT "TARNWELL_HARNESS=$<TARGET_FILE:tarnwell-harness>;NO_COLOR=1")
endforeach()

# The page's build, tests and browser tests once more under Debian 12's own Node, in a mount namespace of their
# own (root only: skipped otherwise).
add_test(NAME page_debian_node
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/window/debian_node_test.sh $<TARGET_FILE:tarnwell-harness>)
# The longest test: started first, it runs beside the others instead of after them.
set_tests_properties(page_debian_node PROPERTIES TIMEOUT 900 SKIP_RETURN_CODE 77 ENVIRONMENT "NO_COLOR=1" COST 10000)
