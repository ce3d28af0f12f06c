# Helpers shared by every directory's CMakeLists.txt.

# vexdraw_library(NAME SOURCES... [DEPS targets...])
# One static library per directory, with the project's flags.
function(vexdraw_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC vexdraw_flags ${ARG_DEPS})
endfunction()

# vexdraw_test(SOURCES... [DEPS targets...])
# One GoogleTest binary per test directory; every case is registered with ctest
# under the directory's dotted name, e.g. tests/foundation/packets -> "foundation.packets.".
function(vexdraw_test)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "." prefix "${rel}")
  string(REPLACE "/" "_" target "test_${rel}")
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE vexdraw_flags ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE VEXDRAW_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${target} TEST_PREFIX "${prefix}." DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
