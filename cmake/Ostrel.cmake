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

# moc only where a source declares a meta-object: an empty moc unit still compiles the common
# headers, which costs a few seconds for each of the many test executables.
function(ostrel_automoc_if_needed target)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${CMAKE_CURRENT_SOURCE_DIR}/${source}")
    endif()
    if(EXISTS "${source}")
      file(STRINGS "${source}" meta REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
      if(meta)
        return()
      endif()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()
