# The strength estimator's tables, made from its data files at build time by a
# host program and compiled into yarvo_core as constant arrays (layout in
# src/zxcvbn_tables.hpp).
set(YARVO_ZXCVBN_DATA_DIR ${CMAKE_CURRENT_SOURCE_DIR}/data/zxcvbn)
set(YARVO_ZXCVBN_DATA_FILES "")
foreach(name passwords english_wikipedia female_names surnames us_tv_and_film male_names
             qwerty dvorak keypad mac_keypad lowercase)
  list(APPEND YARVO_ZXCVBN_DATA_FILES ${YARVO_ZXCVBN_DATA_DIR}/${name}.txt)
endforeach()
add_executable(yarvo_zxcvbn_tables_gen ${PROJECT_SOURCE_DIR}/tools/zxcvbn-data/tables_gen.cpp)
target_include_directories(yarvo_zxcvbn_tables_gen PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/zxcvbn_tables.cpp
  COMMAND yarvo_zxcvbn_tables_gen ${YARVO_ZXCVBN_DATA_DIR} ${CMAKE_CURRENT_BINARY_DIR}/zxcvbn_tables.cpp
  DEPENDS yarvo_zxcvbn_tables_gen ${YARVO_ZXCVBN_DATA_FILES}
  COMMENT "Generating the strength estimator's tables"
  VERBATIM)
target_sources(yarvo_core PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/zxcvbn_tables.cpp)

# The comparison of our estimator with the reference zxcvbn 4.4.2 (npm), which
# ./dev test installs beside its package-lock.json.
if(BUILD_TESTING)
  set(YARVO_ZXCVBN_REFERENCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/zxcvbn-reference)
  add_executable(zxcvbn_score ${YARVO_ZXCVBN_REFERENCE_DIR}/score.cpp)
  target_link_libraries(zxcvbn_score PRIVATE yarvo_core)
  find_program(YARVO_NODE node)
  if(YARVO_NODE)
    add_test(NAME zxcvbn_reference
             COMMAND ${YARVO_NODE} ${YARVO_ZXCVBN_REFERENCE_DIR}/compare.js $<TARGET_FILE:zxcvbn_score>
             WORKING_DIRECTORY ${YARVO_ZXCVBN_REFERENCE_DIR})
    set_tests_properties(zxcvbn_reference PROPERTIES LABELS integration TIMEOUT 300)
  endif()
endif()

# The estimator's benchmark also times the reference, from its test folder;
# the benchmark targets exist only at the end of this directory.
function(yarvo_estimator_bench_reference)
  if(TARGET estimator_bench)
    target_compile_definitions(estimator_bench PRIVATE
      YARVO_ZXCVBN_REFERENCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/zxcvbn-reference")
  endif()
endfunction()
if(YARVO_BENCH)
  cmake_language(DEFER CALL yarvo_estimator_bench_reference)
endif()
