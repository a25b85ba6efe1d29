# corvish_add_test(NAME SOURCES a_test.cpp ... [POSIX_SOURCES b_test.cpp ...] LIBS corvish_x ...)
# Builds one GoogleTest executable and registers its cases with ctest. POSIX_SOURCES need the
# Linux test peers (tests/support), a pty or fork: a Windows build leaves them out, and the
# libraries it does not have.
if(CORVISH_TESTS)
  enable_testing()
  include(GoogleTest)
  # The relay and the HTTP client are the threaded parts: their tests are the ones worth
  # running under ThreadSanitizer. Their tests carry the label "threads" and this target
  # builds just them (the tsan preset builds nothing else).
  set(CORVISH_THREADED_DIRS src/http src/tunnel tests/http tests/tunnel)
  add_custom_target(corvish_threaded_tests)

  # Cross-built tests run under Wine, in a Wine prefix of the build's own (without the .NET
  # and HTML engines it would offer to download). One wineserver serves the whole run,
  # started first with its output detached: one that a test started would hold that test's
  # output pipe open, and ctest would wait for it until the timeout. A server left by an
  # interrupted run is stopped first.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/wine)
    set(CORVISH_WINE_ENVIRONMENT WINEPREFIX=${PROJECT_BINARY_DIR}/wine WINEDEBUG=-all
        "WINEDLLOVERRIDES=mscoree,mshtml=")
    add_test(NAME wine_start COMMAND sh -c [[
      exec >/dev/null 2>&1
      wineserver -k; wineserver -w
      wineserver -p && wineboot --init]])
    add_test(NAME wine_stop COMMAND wineserver -k)
    set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine
      ENVIRONMENT "${CORVISH_WINE_ENVIRONMENT}")
    set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine
      ENVIRONMENT "${CORVISH_WINE_ENVIRONMENT}")
  endif()
endif()

function(corvish_add_test name)
  if(NOT CORVISH_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;POSIX_SOURCES;LIBS" ${ARGN})
  if(WIN32)
    set(libs "")
    foreach(lib IN LISTS T_LIBS)
      if(TARGET ${lib})
        list(APPEND libs ${lib})
      endif()
    endforeach()
    set(T_LIBS ${libs})
  else()
    list(APPEND T_SOURCES ${T_POSIX_SOURCES})
  endif()
  if(NOT T_SOURCES)
    return()
  endif()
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
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    # One test per executable: listing the cases would start Wine before the fixture has,
    # and a Wine process for each case costs more than most cases.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS "${labels}"
      FIXTURES_REQUIRED wine ENVIRONMENT "${CORVISH_WINE_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 LABELS "${labels}")
  endif()
endfunction()
