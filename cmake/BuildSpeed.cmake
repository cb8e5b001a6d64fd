# What keeps a cold build affordable on a small machine (2 cores): see bench/README.md for the
# figures behind each choice.

# Unity builds: each target compiles its sources in batches, so the heavy headers every file
# includes (Qt, QCoro, nlohmann/json, GoogleTest) are parsed and instantiated once per batch
# instead of once per file. File-local names must therefore be unique within a target.
option(OSTREL_UNITY_BUILD "Compile each target's sources in batches" ON)
set(OSTREL_UNITY_BATCH_SIZE 8 CACHE STRING "Source files per unity batch")
if(OSTREL_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${OSTREL_UNITY_BATCH_SIZE})
endif()

# Debug builds keep line tables only (backtraces, breakpoints by line), which roughly halves the
# compile and link work of full debug information. -DOSTREL_FULL_DEBUG_INFO=ON restores -g.
option(OSTREL_FULL_DEBUG_INFO "Full debug information in Debug builds" OFF)
if(NOT OSTREL_FULL_DEBUG_INFO)
  set(CMAKE_CXX_FLAGS_DEBUG "-g1")
endif()

# The fastest linker on the machine: mold, else lld, else the default.
find_program(OSTREL_MOLD mold)
find_program(OSTREL_LLD ld.lld)
if(OSTREL_MOLD)
  add_link_options(-fuse-ld=mold)
elseif(OSTREL_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Clang records the headers' modification times in a precompiled header and rejects it when they
  # differ, which would make a header restored by ccache (or a fresh checkout) unusable.
  list(APPEND CMAKE_CXX_COMPILE_OPTIONS_CREATE_PCH -Xclang -fno-pch-timestamp)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Unity batches put anonymous-namespace types of one file into coroutine frames and lambdas that
  # GCC then reports for every other file of the batch.
  add_compile_options(-Wno-subobject-linkage)
endif()
