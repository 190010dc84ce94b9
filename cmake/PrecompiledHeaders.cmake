# One precompiled header for the library and one for every test program: the test programs take
# theirs from the shared test-support library instead of each compiling its own.
set(CORVALE_PCH_HEADERS <nlohmann/json.hpp> <string> <vector> <optional> <mutex> <filesystem>)
set(CORVALE_TEST_PCH_HEADERS ${CORVALE_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)

function(corvale_precompiled_headers target)
  target_precompile_headers(${target} PRIVATE ${CORVALE_PCH_HEADERS})
endfunction()

# The test-support library owns the tests' header; `target` compiles with the same flags and
# definitions, so it can reuse it.
function(corvale_test_precompiled_headers target)
  if(target STREQUAL corvale_test_support)
    target_precompile_headers(${target} PRIVATE ${CORVALE_TEST_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM corvale_test_support)
  endif()
endfunction()
