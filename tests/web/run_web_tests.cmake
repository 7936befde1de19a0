# The "web" CTest test: checks that node, Chromium and the npm packages are
# there (and fails naming what is missing), brings the bundle and the printed
# bridge script up to date (the tests are only as good as the pages and the
# script they load), then runs every *.test.mjs with node's test runner.
# Screenshots go to $QUILLET_ARTIFACTS, else <build dir>/artifacts.
if(NOT NODE OR NOT EXISTS "${NODE}")
  message(FATAL_ERROR "web: node was not found, so the browser tests cannot run. Run scripts/setup (it installs Node.js and npm), then configure again.")
endif()
if(NOT CHROMIUM OR NOT EXISTS "${CHROMIUM}")
  message(FATAL_ERROR "web: Chromium was not found (looked for chromium and chromium-browser), so the browser tests cannot run. Run scripts/setup (it installs Debian's chromium), then configure again.")
endif()
if(NOT EXISTS "${PLAYWRIGHT}")
  message(FATAL_ERROR "web: playwright-core is not installed (no ${PLAYWRIGHT}). Run scripts/setup (it runs \"npm ci\" in www/).")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target www_bundle web_bridge_script
  RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "web: building the www_bundle and web_bridge_script targets failed")
endif()
file(GLOB tests ${TESTS_DIR}/*.test.mjs)
list(SORT tests)
execute_process(
  COMMAND ${NODE} --test --test-concurrency=2 ${tests}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "web: the browser tests failed")
endif()
