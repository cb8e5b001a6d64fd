# Shared helpers for the project's targets.

# Headers every translation unit of a target pulls in (see common_headers.h).
set(OSTREL_COMMON_HEADER "${PROJECT_SOURCE_DIR}/cmake/common_headers.h")

# With ccache the common headers are force-included instead of precompiled: a precompiled
# header makes every compile uncacheable, and several build folders of one checkout then each
# compile everything. Without ccache they are precompiled once per target.
if(OSTREL_CCACHE)
  set(OSTREL_FORCE_INCLUDE ON)
else()
  set(OSTREL_FORCE_INCLUDE OFF)
endif()

# `extra_headers` are absolute paths of further headers to pull in the same way.
function(ostrel_use_pch target)
  set(headers "${OSTREL_COMMON_HEADER}" ${ARGN})
  if(OSTREL_FORCE_INCLUDE)
    foreach(header IN LISTS headers)
      target_compile_options(${target} PRIVATE "SHELL:-include ${header}")
    endforeach()
  else()
    target_precompile_headers(${target} PRIVATE ${headers})
  endif()
endfunction()
