# Test helpers shared by every area.
#
#   yarvo_gtest(NAME target LABELS unit|integration|e2e SOURCES ... LIBS ...)
#     one GoogleTest executable; every test case becomes its own CTest test.
#   yarvo_gtest(... WRAPPER script [WRAPPER_ARGS ...])
#     the same executable run once, as a whole, under a wrapper script that
#     provides the service it needs (a private D-Bus session, an X server).
include(CTest)
find_package(GTest REQUIRED)
include(GoogleTest)

function(yarvo_gtest)
  cmake_parse_arguments(T "" "NAME;WRAPPER;TIMEOUT" "LABELS;SOURCES;LIBS;WRAPPER_ARGS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(T_WRAPPER)
    add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} ${T_WRAPPER_ARGS} $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  else()
    gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                         DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
