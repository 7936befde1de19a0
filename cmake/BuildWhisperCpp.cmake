# Builds and installs whisper.cpp into PREFIX unless PREFIX/.complete exists.
# Run as a script (cmake -P) at configure time for the static build and as a
# build step for the packaged one, so every build folder of one variant
# reuses a single install. Variables:
#   SOURCE   the unpacked whisper.cpp tree
#   PREFIX   where to install (a folder of the cache, named by source and variant)
#   VARIANT  native: static libraries for this machine's CPU;
#            portable: shared libraries, and ggml's CPU code once per x86-64
#            level as modules in PREFIX/bin, the best loaded at run time;
#            cli: the native build with the release's own whisper-cli in
#            PREFIX/bin, for the benchmark that compares us with it
cmake_minimum_required(VERSION 3.25)
foreach(var SOURCE PREFIX VARIANT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "BuildWhisperCpp.cmake: ${var} is not set")
  endif()
endforeach()
if(EXISTS "${PREFIX}/.complete")
  return()
endif()

# Build folders configured side by side wait for one another here.
file(MAKE_DIRECTORY "${PREFIX}.work")
file(LOCK "${PREFIX}.lock" TIMEOUT 3600 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "whisper.cpp: could not lock ${PREFIX}.lock: ${lock_result}")
endif()
if(EXISTS "${PREFIX}/.complete")
  return()
endif()

# Only the library: CPU backend, ggml's own threads (no OpenMP: libgomp's
# uninstrumented barriers make ThreadSanitizer report races that are not
# there, and the app runs one transcription at a time), no examples.
set(options
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX=${PREFIX}
  -DCMAKE_INSTALL_LIBDIR=lib
  -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF
  -DWHISPER_CURL=OFF -DWHISPER_SDL2=OFF
  -DGGML_OPENMP=OFF -DGGML_CUDA=OFF -DGGML_VULKAN=OFF -DGGML_METAL=OFF -DGGML_BLAS=OFF)
set(native -DBUILD_SHARED_LIBS=OFF -DGGML_NATIVE=ON -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
if(VARIANT STREQUAL "native")
  list(APPEND options ${native} -DWHISPER_BUILD_EXAMPLES=OFF)
elseif(VARIANT STREQUAL "cli")
  list(APPEND options ${native} -DWHISPER_BUILD_EXAMPLES=ON)
elseif(VARIANT STREQUAL "portable")
  list(APPEND options -DBUILD_SHARED_LIBS=ON -DGGML_NATIVE=OFF -DGGML_BACKEND_DL=ON -DGGML_CPU_ALL_VARIANTS=ON
    -DWHISPER_BUILD_EXAMPLES=OFF)
else()
  message(FATAL_ERROR "BuildWhisperCpp.cmake: unknown VARIANT ${VARIANT}")
endif()

set(work "${PREFIX}.work/build")
file(REMOVE_RECURSE "${work}" "${PREFIX}")
message(STATUS "whisper.cpp: building the ${VARIANT} libraries once into ${PREFIX}")
# The compiler of the system (gcc), whatever compiler the calling build uses:
# the clang fuzz build links these static libraries too.
set(ENV{CC} cc)
set(ENV{CXX} c++)
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${work}" -G Ninja ${options}
  OUTPUT_FILE "${PREFIX}.work/configure.log" ERROR_FILE "${PREFIX}.work/configure.log"
  RESULT_VARIABLE result)
if(result EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build "${work}" --target install
    OUTPUT_FILE "${PREFIX}.work/build.log" ERROR_FILE "${PREFIX}.work/build.log"
    RESULT_VARIABLE result)
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "whisper.cpp: the ${VARIANT} build failed; see ${PREFIX}.work/*.log")
endif()
if(VARIANT STREQUAL "cli")
  file(COPY "${work}/bin/whisper-cli" DESTINATION "${PREFIX}/bin")
endif()
file(REMOVE_RECURSE "${work}")
file(TOUCH "${PREFIX}/.complete")
