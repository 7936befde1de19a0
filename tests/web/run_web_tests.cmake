# The "web" CTest test: brings the bundle up to date (the tests are only as
# good as the pages they load), then runs every *.test.mjs with node's test
# runner. Screenshots go to $QUILLET_ARTIFACTS, else <build dir>/artifacts.
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target www_bundle
  RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "web: building the www_bundle target failed")
endif()
file(GLOB tests ${TESTS_DIR}/*.test.mjs)
list(SORT tests)
execute_process(
  COMMAND ${NODE} --test --test-concurrency=2 ${tests}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "web: the browser tests failed")
endif()
