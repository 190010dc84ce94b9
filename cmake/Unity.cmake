# Unity (jumbo) builds: under the sanitisers most of a compile is spent on the same headers, so
# a target's sources are compiled in batches, each batch as one translation unit. A file that
# cannot share a unit with others sets SKIP_UNITY_BUILD_INCLUSION on itself.
#   CORVALE_UNITY=OFF  one unit per source again (to find which file a compile error is in)
option(CORVALE_UNITY "Compile each target's sources in batches (unity build)" ON)

# Batches small enough that a two-core machine still gets several units per target and that a
# changed file recompiles only its batch.
function(corvale_unity_build target batch_size)
  if(CORVALE_UNITY)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${batch_size})
    # GCC spares the main file's anonymous-namespace types (the test fixtures) this warning, but
    # in a batch every source is an included file.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
  endif()
endfunction()
