# The install tree and the Debian package, checked with the desktop's own tools.
if(NOT TARNWELL_BUILD_APP OR TARNWELL_DEV_SERVER)
  return()
endif()

add_test(NAME install.tree COMMAND bash ${CMAKE_SOURCE_DIR}/tests/window/install_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install.tree PROPERTIES TIMEOUT 180)
add_test(NAME install.package
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/window/package_test.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(install.package PROPERTIES TIMEOUT 300)
