# Run after a test binary is linked (cmake -P): asks the binary for its test
# suites and writes one ctest entry per suite, named <prefix>/<suite>, that
# runs the suite's tests in one process.
#
# One process per suite, not per test: most test binaries link OpenCV, whose
# start-up (loading some 250 shared libraries) costs more processor time than
# most of the tests themselves. The tests of one suite share a fixture that
# sets up what each needs, and each process still gets its own application
# folder from the shared test main.
#
# Inputs (-D): TEST_EXECUTABLE, TEST_PREFIX, TEST_WORKING_DIRECTORY,
# TEST_TIMEOUT, OUTPUT_FILE.
execute_process(
    COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${TEST_WORKING_DIRECTORY}"
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status
    TIMEOUT 120)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}): ${errors}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(content "# Written by ListSuites.cmake; do not edit.\n")
foreach(line IN LISTS lines)
    # Suite lines start in the first column and end with "." (a typed or
    # parameterised suite adds a "# TypeParam" comment); test lines are
    # indented.
    if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
        set(name "${TEST_PREFIX}/${suite}")
        string(APPEND content
            "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
            "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY "
            "[==[${TEST_WORKING_DIRECTORY}]==] TIMEOUT ${TEST_TIMEOUT})\n")
    endif()
endforeach()
file(WRITE "${OUTPUT_FILE}" "${content}")
