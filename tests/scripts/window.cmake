# The desktop program's tests: the embedded table without a display, then real windows under Xvfb.
if(NOT TARNWELL_BUILD_APP OR TARNWELL_DEV_SERVER)
  return()
endif()

# The program with a probe page that exercises the shell from inside the web view.
tarnwell_add_app(tarnwell-probe ${CMAKE_SOURCE_DIR}/tests/window/probe)

add_executable(tarnwell_page_assets_test
  ${CMAKE_SOURCE_DIR}/tests/window/page_assets_test.cpp
  ${CMAKE_BINARY_DIR}/generated/tarnwell-probe_page.cpp)
target_link_libraries(tarnwell_page_assets_test PRIVATE tarnwell_app PkgConfig::TARNWELL_PIXBUF
  GTest::gtest GTest::gtest_main)
target_compile_definitions(tarnwell_page_assets_test PRIVATE
  TARNWELL_PROBE_DIR="${CMAKE_SOURCE_DIR}/tests/window/probe"
  TARNWELL_ICON_PNG="${CMAKE_SOURCE_DIR}/icons/32x32.png")
gtest_discover_tests(tarnwell_page_assets_test DISCOVERY_TIMEOUT 60)

set(TARNWELL_TEST_SESSION bash ${CMAKE_SOURCE_DIR}/tests/window/test_session.sh)
add_test(NAME window.shell
  COMMAND xvfb-run -a -s "-screen 0 1280x800x24" ${TARNWELL_TEST_SESSION}
          bash ${CMAKE_SOURCE_DIR}/tests/window/window_test.sh
          $<TARGET_FILE:tarnwell-probe> $<TARGET_FILE:tarnwell> ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(window.shell PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)

# The folder dialog answered by typing into it, as a user does.
add_test(NAME window.folder_dialog
  COMMAND xvfb-run -a -s "-screen 0 1280x800x24" ${TARNWELL_TEST_SESSION}
          bash ${CMAKE_SOURCE_DIR}/tests/window/folder_dialog_test.sh $<TARGET_FILE:tarnwell-probe>)
set_tests_properties(window.folder_dialog PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)

# The real window through AT-SPI, as a screen reader gets it: announcements and the tab list.
add_test(NAME window.access
  COMMAND xvfb-run -a -s "-screen 0 1280x800x24" ${TARNWELL_TEST_SESSION}
          bash ${CMAKE_SOURCE_DIR}/tests/window/access_test.sh $<TARGET_FILE:tarnwell>)
set_tests_properties(window.access PROPERTIES TIMEOUT 120 RUN_SERIAL TRUE)

# The table's rows in WebKitGTK: keyboard focus into a block of rows out of view brings its control into view.
add_test(NAME window.rows
  COMMAND xvfb-run -a -s "-screen 0 1280x800x24" ${TARNWELL_TEST_SESSION}
          /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/window/rows_webkit_test.py ${CMAKE_SOURCE_DIR}/dist)
set_tests_properties(window.rows PROPERTIES TIMEOUT 180 FIXTURES_REQUIRED page_dist ENVIRONMENT "NO_AT_BRIDGE=1")

add_executable(tarnwell_desktop_services_test ${CMAKE_SOURCE_DIR}/tests/window/desktop_services_test.cpp)
target_link_libraries(tarnwell_desktop_services_test PRIVATE tarnwell_app GTest::gtest)
add_test(NAME desktop_services COMMAND ${TARNWELL_TEST_SESSION} $<TARGET_FILE:tarnwell_desktop_services_test>)
set_tests_properties(desktop_services PROPERTIES TIMEOUT 120)

# The window under Wayland, in a headless Weston.
add_test(NAME window.wayland COMMAND bash ${CMAKE_SOURCE_DIR}/tests/window/wayland_test.sh $<TARGET_FILE:tarnwell>)
set_tests_properties(window.wayland PROPERTIES TIMEOUT 120)
