# Local Whisper: the distribution's whisper.cpp when it has one, otherwise
# the pinned release built with Quillet. Sets, in the including scope:
#   whisper_FOUND     local Whisper is in this build
#   whisper_VERSION   the release it was made with
#   whisper_bundled   whisper.cpp was built here (not the distribution's)
#   whisper_library   what quillet_whisper links (the static build for this CPU)
# and, when bundled, the target quillet_whisper_portable: shared libraries
# with ggml's CPU variants for the Debian package, built only when packaging.
set(quillet_whisper_release 1.9.3)
set(quillet_whisper_commit 371b5a7561823ab2bb32142d2751e35e7534727b)
set(quillet_whisper_repository https://github.com/ggml-org/whisper.cpp.git)
set(quillet_whisper_tarball_sha256 f9d39c23ad6aed264a7eb85fbd8c263fe28ad189099dd2424cb207deae60ca83)
set(quillet_whisper_build_script ${CMAKE_CURRENT_LIST_DIR}/BuildWhisperCpp.cmake)
option(QUILLET_WHISPER "Local Whisper transcription (whisper.cpp)" ON)
set(QUILLET_WHISPER_SOURCE "$ENV{QUILLET_WHISPER_SOURCE}" CACHE STRING
  "whisper.cpp ${quillet_whisper_release} for an offline build: its release tarball or an unpacked tree (empty: fetched by its commit)")
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(quillet_default_cache "$ENV{XDG_CACHE_HOME}/quillet/whisper.cpp")
else()
  set(quillet_default_cache "$ENV{HOME}/.cache/quillet/whisper.cpp")
endif()
if(DEFINED ENV{QUILLET_WHISPER_CACHE})
  set(quillet_default_cache "$ENV{QUILLET_WHISPER_CACHE}")
endif()
set(QUILLET_WHISPER_CACHE "${quillet_default_cache}" CACHE PATH
  "Where whisper.cpp's source and builds are kept, shared by every build folder")
# The environment's copy counts too in a build folder configured before it was set.
set(given_source "${QUILLET_WHISPER_SOURCE}")
if(given_source STREQUAL "" AND DEFINED ENV{QUILLET_WHISPER_SOURCE})
  set(given_source "$ENV{QUILLET_WHISPER_SOURCE}")
endif()

set(whisper_FOUND FALSE)
set(whisper_bundled FALSE)
if(NOT QUILLET_WHISPER)
  message(STATUS "local Whisper: off (-DQUILLET_WHISPER=OFF)")
  return()
endif()

# 1. The distribution's (libwhisper-dev) or a source install given by whisper_DIR.
# (Skipped when an earlier configure of this folder found our own build: step 3.)
string(FIND "${whisper_DIR}" "${QUILLET_WHISPER_CACHE}/" in_cache)
if(NOT in_cache EQUAL 0)
  find_package(whisper 1.7.4 QUIET)
endif()
if(whisper_FOUND)
  set(whisper_library whisper)
elseif(NOT in_cache EQUAL 0)
  pkg_check_modules(WHISPER QUIET IMPORTED_TARGET whisper>=1.7.4)
  if(WHISPER_FOUND)
    set(whisper_FOUND TRUE)
    set(whisper_VERSION ${WHISPER_VERSION})
    set(whisper_library PkgConfig::WHISPER)
  endif()
endif()
if(whisper_FOUND)
  message(STATUS "local Whisper: the system's whisper.cpp ${whisper_VERSION}")
  return()
endif()

# 2. The pinned release: its source, once, in the cache, named by what it is
# (the tarball's sha256, the commit, or a given folder's path).
if(given_source STREQUAL "")
  set(source_key ${quillet_whisper_commit})
  set(source "${QUILLET_WHISPER_CACHE}/src-${source_key}")
  if(NOT EXISTS "${source}/.complete")
    find_package(Git REQUIRED)
    message(STATUS "whisper.cpp: fetching ${quillet_whisper_release} (commit ${quillet_whisper_commit})")
    file(REMOVE_RECURSE "${source}")
    file(MAKE_DIRECTORY "${source}")
    foreach(step "init -q" "fetch -q --depth 1 ${quillet_whisper_repository} ${quillet_whisper_commit}"
                 "-c advice.detachedHead=false checkout -q FETCH_HEAD")
      separate_arguments(args UNIX_COMMAND "${step}")
      execute_process(COMMAND ${GIT_EXECUTABLE} ${args} WORKING_DIRECTORY "${source}" RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR "whisper.cpp: could not fetch commit ${quillet_whisper_commit} (git ${step}). "
          "Offline, give the release with -DQUILLET_WHISPER_SOURCE=<tarball or folder>, or build without it: -DQUILLET_WHISPER=OFF")
      endif()
    endforeach()
    file(TOUCH "${source}/.complete")
  endif()
elseif(IS_DIRECTORY "${given_source}")
  if(NOT EXISTS "${given_source}/include/whisper.h")
    message(FATAL_ERROR "whisper.cpp: ${given_source} has no include/whisper.h")
  endif()
  get_filename_component(source "${given_source}" REALPATH)
  string(SHA256 source_key "${source}")
elseif(EXISTS "${given_source}")
  file(SHA256 "${given_source}" source_key)
  if(NOT source_key STREQUAL quillet_whisper_tarball_sha256)
    message(FATAL_ERROR "whisper.cpp: ${given_source} is not the ${quillet_whisper_release} release "
      "(sha256 ${source_key}, expected ${quillet_whisper_tarball_sha256})")
  endif()
  set(source "${QUILLET_WHISPER_CACHE}/src-${source_key}")
  if(NOT EXISTS "${source}/.complete")
    message(STATUS "whisper.cpp: unpacking ${given_source}")
    file(REMOVE_RECURSE "${source}" "${source}.unpack")
    file(ARCHIVE_EXTRACT INPUT "${given_source}" DESTINATION "${source}.unpack")
    file(GLOB top LIST_DIRECTORIES true "${source}.unpack/*")
    list(LENGTH top count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "whisper.cpp: ${given_source} does not hold one folder")
    endif()
    file(RENAME "${top}" "${source}")
    file(REMOVE_RECURSE "${source}.unpack")
    file(TOUCH "${source}/.complete")
  endif()
else()
  message(FATAL_ERROR "whisper.cpp: QUILLET_WHISPER_SOURCE=${given_source} does not exist")
endif()
string(SUBSTRING "${source_key}" 0 16 source_key)
set(QUILLET_WHISPER_SOURCE_TREE "${source}" CACHE INTERNAL "")

# 3. The static libraries for this machine, built at configure time (once for
# every build folder: Release, whatever the folder's own type or sanitizer,
# since ggml's threads are not ours to check) and found like an install.
set(native_prefix "${QUILLET_WHISPER_CACHE}/${source_key}-native")
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DPREFIX=${native_prefix} -DVARIANT=native
  -P ${quillet_whisper_build_script} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "whisper.cpp: building it failed (or -DQUILLET_WHISPER=OFF to build without it)")
endif()
set(whisper_DIR "${native_prefix}/lib/cmake/whisper" CACHE PATH "whisper.cpp's CMake package" FORCE)
set(ggml_DIR "${native_prefix}/lib/cmake/ggml" CACHE PATH "ggml's CMake package" FORCE)
find_package(whisper 1.7.4 REQUIRED CONFIG)
set(whisper_library whisper)
set(whisper_VERSION ${quillet_whisper_release})
set(whisper_bundled TRUE)
message(STATUS "local Whisper: whisper.cpp ${whisper_VERSION} built with Quillet (${native_prefix})")

# 4. The package's libraries: shared, every CPU variant of ggml, loaded from
# the package's private folder. Built by the first target that needs them.
set(portable_prefix "${QUILLET_WHISPER_CACHE}/${source_key}-portable")
set(portable_libraries ${portable_prefix}/lib/libwhisper.so ${portable_prefix}/lib/libggml.so
  ${portable_prefix}/lib/libggml-base.so)
add_custom_command(OUTPUT ${portable_prefix}/.complete
  BYPRODUCTS ${portable_libraries}
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DPREFIX=${portable_prefix} -DVARIANT=portable
    -P ${quillet_whisper_build_script}
  DEPENDS ${quillet_whisper_build_script}
  COMMENT "whisper.cpp: the package's libraries (every CPU variant)" USES_TERMINAL)
add_custom_target(quillet_whisper_portable_build DEPENDS ${portable_prefix}/.complete)
add_library(quillet_whisper_portable INTERFACE)
target_link_libraries(quillet_whisper_portable INTERFACE ${portable_libraries})
add_dependencies(quillet_whisper_portable quillet_whisper_portable_build)
set(quillet_whisper_portable_prefix "${portable_prefix}")
# The benchmark against whisper-cli builds that variant itself, when it runs.
set(quillet_whisper_cli_prefix "${QUILLET_WHISPER_CACHE}/${source_key}-cli")
