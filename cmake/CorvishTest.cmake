# corvish_add_test(NAME SOURCES a_test.cpp ... LIBS corvish_x ...)
# Builds one GoogleTest executable and registers its cases with ctest.
if(CORVISH_TESTS)
  enable_testing()
  include(GoogleTest)
  # The relay and the HTTP client are the threaded parts: their tests are the ones worth
  # running under ThreadSanitizer. Their tests carry the label "threads" and this target
  # builds just them (the tsan preset builds nothing else).
  set(CORVISH_THREADED_DIRS src/http src/tunnel tests/http tests/tunnel)
  add_custom_target(corvish_threaded_tests)
endif()

function(corvish_add_test name)
  if(NOT CORVISH_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    CORVISH_SOURCE_DIR="${PROJECT_SOURCE_DIR}" CORVISH_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(labels "")
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(dir IN_LIST CORVISH_THREADED_DIRS)
    set(labels threads)
    add_dependencies(corvish_threaded_tests ${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 LABELS "${labels}")
endfunction()
