# The fuzz targets of fuzz/ are a clang project of their own, built here as an external project
# so the server's own build keeps its compiler and flags. Each target runs as a CTest test for
# a fixed time; a crash, a hang, a sanitizer report or a broken check fails it.
#   CORVALE_FUZZ=ON            build and run them (tools/run-tests.sh does); clang and its
#                              fuzzer runtime are then required
#   CORVALE_FUZZ_SECONDS=60    how long one run lasts
option(CORVALE_FUZZ "Build the libFuzzer targets of fuzz/ with clang and run them as tests" OFF)
set(CORVALE_FUZZ_SECONDS 60 CACHE STRING "Seconds each fuzz test runs")
if(NOT CORVALE_FUZZ)
  return()
endif()

find_program(CORVALE_FUZZ_CXX NAMES clang++-14 clang++ REQUIRED)
include(ExternalProject)

set(fuzz_build ${CMAKE_BINARY_DIR}/fuzz)
set(fuzz_args -DCMAKE_CXX_COMPILER=${CORVALE_FUZZ_CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_UNITY_BUILD=${CORVALE_UNITY} "-DCMAKE_EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}"
  -DCORVALE_GENERATED_DIR=${CMAKE_BINARY_DIR}/src/generated)
if(CCACHE_PROGRAM)
  list(APPEND fuzz_args -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM})
endif()
ExternalProject_Add(corvale_fuzz
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/fuzz
  BINARY_DIR ${fuzz_build}
  CMAKE_ARGS ${fuzz_args}
  # Few jobs: this build runs beside the server's own.
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${fuzz_build} -j 2
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD OFF)
# The targets that take the whole server library compile its generated sources too.
add_dependencies(corvale_fuzz corvale_generated_assets corvale_embedded_frontend)

# Each target runs on a corpus of its own in the build tree, seeded from its folder in fuzz/;
# the seeds stay as they are.
set(fuzz_runs ${CMAKE_BINARY_DIR}/fuzz-runs)
function(corvale_fuzz_test name seeds)
  set(runs ${fuzz_runs}/${name})
  file(MAKE_DIRECTORY ${runs}/corpus ${runs}/artifacts)
  add_test(NAME ${name}
    COMMAND ${fuzz_build}/${name}
      -max_total_time=${CORVALE_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
      -artifact_prefix=${runs}/artifacts/ ${ARGN}
      ${runs}/corpus ${CMAKE_SOURCE_DIR}/fuzz/${seeds}
    WORKING_DIRECTORY ${runs})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT 600
    LABELS fuzz
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

corvale_fuzz_test(lyrics_fuzz corpus-lyrics -max_len=16384 -dict=${CMAKE_SOURCE_DIR}/fuzz/lyrics.dict)
corvale_fuzz_test(json_fuzz corpus-json -max_len=4096 -dict=${CMAKE_SOURCE_DIR}/fuzz/json.dict)
corvale_fuzz_test(request_fuzz corpus-request -max_len=4096)
corvale_fuzz_test(reference_fuzz corpus-reference -max_len=256)
corvale_fuzz_test(package_fuzz corpus-package -max_len=65536)
corvale_fuzz_test(pptx_fuzz corpus-pptx -max_len=65536)
