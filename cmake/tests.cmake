find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(tarnwell-harness tests/harness/main.cpp)
target_include_directories(tarnwell-harness PRIVATE ${CMAKE_SOURCE_DIR}/tests)
# The harness and the tests may use any layer directly.
set(TARNWELL_ALL_LAYERS tarnwell_commands tarnwell_move tarnwell_trash tarnwell_update tarnwell_scanner
  tarnwell_platform)
target_link_libraries(tarnwell-harness PRIVATE ${TARNWELL_ALL_LAYERS})
set_target_properties(tarnwell-harness PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

file(GLOB TARNWELL_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.cpp)
add_executable(tarnwell_tests ${TARNWELL_TEST_SOURCES})
target_include_directories(tarnwell_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(tarnwell_tests PRIVATE ${TARNWELL_ALL_LAYERS} GTest::gtest GTest::gmock GTest::gtest_main)
target_compile_definitions(tarnwell_tests PRIVATE
  TARNWELL_HARNESS_PATH="$<TARGET_FILE:tarnwell-harness>"
  TARNWELL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(tarnwell_tests tarnwell-harness)
# The suites that mount real drives run alone: every Trash listing reads the Trash of every mounted drive, and
# fusefat, the FAT driver the tests use where the kernel has none, loses what a file held when another process
# opens it while it is written.
set(TARNWELL_DRIVE_SUITES LoopDrive LoopDriveKinds TrashOnDrive TrashAfterReplug ReplugKill ExfatMoveKill NoLinkDrives)
set(drive_filter "")
foreach(suite IN LISTS TARNWELL_DRIVE_SUITES)
  string(APPEND drive_filter "${suite}.*:*/${suite}.*:")
endforeach()
gtest_discover_tests(tarnwell_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "-${drive_filter}" PROPERTIES TIMEOUT 300)
gtest_discover_tests(tarnwell_tests DISCOVERY_TIMEOUT 60 TEST_FILTER "${drive_filter}"
  PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)

# Script tests (shell, page, window) live under tests/scripts and register themselves here.
file(GLOB TARNWELL_SCRIPT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/scripts/*.cmake)
foreach(t IN LISTS TARNWELL_SCRIPT_TESTS)
  include(${t})
endforeach()
