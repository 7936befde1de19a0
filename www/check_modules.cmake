# Run by the www_bundle build step: stops with a readable message when the
# npm packages of www/ have not been installed.
if(NOT EXISTS "${MODULES}")
  message(FATAL_ERROR "www: the npm packages are not installed (no ${MODULES}). Run scripts/setup (it runs \"npm ci\" in www/).")
endif()
