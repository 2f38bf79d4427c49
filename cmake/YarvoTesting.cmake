# Test helpers shared by every area.
#
#   yarvo_gtest(NAME target LABELS unit|integration|e2e SOURCES ... LIBS ...)
#     one GoogleTest executable; every test case becomes its own CTest test.
#   yarvo_gtest(... WRAPPER script [WRAPPER_ARGS ...])
#     the same executable run once, as a whole, under a wrapper script that
#     provides the service it needs (a private D-Bus session, an X server).
#
# The tests run without the machine's proxy variables: the server client sends every request through the proxy
# that they name, loopback servers included, so a proxy set for the machine (a CI runner's, say) would take the
# tests' traffic. The tests of proxy use set their own.
include(CTest)
find_package(GTest REQUIRED)
include(GoogleTest)

set(YARVO_TEST_ENVIRONMENT
    ALL_PROXY=unset: all_proxy=unset: HTTPS_PROXY=unset: https_proxy=unset:
    HTTP_PROXY=unset: http_proxy=unset: NO_PROXY=unset: no_proxy=unset:)

function(yarvo_gtest)
  cmake_parse_arguments(T "" "NAME;WRAPPER;TIMEOUT" "LABELS;SOURCES;LIBS;WRAPPER_ARGS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  if(T_WRAPPER)
    add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} ${T_WRAPPER_ARGS} $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                         ENVIRONMENT_MODIFICATION "${YARVO_TEST_ENVIRONMENT}")
  else()
    gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                         DISCOVERY_TIMEOUT 60)
    # PROPERTIES cannot carry a list value through discovery: the environment is set on the discovered tests
    # (named in ${T_NAME}_TESTS by the file that gtest_discover_tests has just added) by a file read after it.
    set(environment_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_environment.cmake)
    file(WRITE ${environment_file}
         "if(${T_NAME}_TESTS)\n"
         "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES ENVIRONMENT_MODIFICATION \"${YARVO_TEST_ENVIRONMENT}\")\n"
         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${environment_file})
  endif()
endfunction()
