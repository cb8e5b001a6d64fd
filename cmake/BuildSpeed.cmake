# What keeps a cold build affordable on a small machine (2 cores): see bench/README.md for the
# figures behind each choice.

# Unity builds: each target compiles its sources in batches, so the heavy headers every file
# includes (Qt, QCoro, nlohmann/json, GoogleTest) are parsed and instantiated once per batch
# instead of once per file. File-local names must therefore be unique within a target.
option(OSTREL_UNITY_BUILD "Compile each target's sources in batches" ON)
set(OSTREL_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch")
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

# AUTOMOC runs moc through a wrapper that leaves out the compiler's own include folders
# (cmake/moc_skip_system_headers.sh.in): moc read the standard library's and other system headers
# that do not change its output, and libApp's moc step takes about 40 % of the CPU it took.
# -DOSTREL_MOC_SKIP_SYSTEM_HEADERS=OFF gives moc every include folder again.
option(OSTREL_MOC_SKIP_SYSTEM_HEADERS "moc skips the compiler's own include folders" ON)
function(ostrel_moc_skip_system_headers)
  if(NOT OSTREL_MOC_SKIP_SYSTEM_HEADERS OR NOT TARGET Qt6::moc)
    return()
  endif()
  get_target_property(OSTREL_MOC_EXECUTABLE Qt6::moc IMPORTED_LOCATION)
  if(NOT OSTREL_MOC_EXECUTABLE)
    get_target_property(OSTREL_MOC_EXECUTABLE Qt6::moc LOCATION)
  endif()
  if(NOT CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    return()
  endif()
  set(OSTREL_MOC_DROPPED_PATTERNS "")
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    list(APPEND OSTREL_MOC_DROPPED_PATTERNS "\"-I${dir}\"")
  endforeach()
  list(JOIN OSTREL_MOC_DROPPED_PATTERNS "|" OSTREL_MOC_DROPPED_PATTERNS)
  set(wrapper "${PROJECT_BINARY_DIR}/ostrel_moc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/moc_skip_system_headers.sh.in" "${wrapper}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(dirs "${PROJECT_SOURCE_DIR}")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
        set_property(TARGET ${target} PROPERTY AUTOMOC_EXECUTABLE "${wrapper}")
      endif()
    endforeach()
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
  endwhile()
endfunction()
