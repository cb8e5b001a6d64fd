# Shared helpers for the project's targets.

# Headers every translation unit of a target pulls in (see common_headers.h), and those of the
# targets that draw widgets.
set(OSTREL_COMMON_HEADER "${PROJECT_SOURCE_DIR}/cmake/common_headers.h")
set(OSTREL_WIDGET_HEADER "${PROJECT_SOURCE_DIR}/cmake/widget_headers.h")

# Each library target precompiles the headers nearly all its sources include, once; the test
# executables reuse the test support library's precompiled header. ccache caches these compiles
# too (see the sloppiness set in the top-level CMakeLists.txt).
# `extra_headers` are absolute paths of further headers to precompile.
function(ostrel_use_pch target)
  target_precompile_headers(${target} PRIVATE "${OSTREL_COMMON_HEADER}" ${ARGN})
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

# Writes `content` to `path` only when it differs from what the file holds: a configure step that
# rewrote an unchanged generated file would make everything built from it (resources, CTest's
# include scripts) out of date on every `make`.
# The content may come in several arguments, joined as file(WRITE) joins them.
function(ostrel_write_if_changed path)
  set(content "")
  if(ARGC GREATER 1)
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE 1 ${last})
      string(APPEND content "${ARGV${i}}")
    endforeach()
  endif()
  if(EXISTS "${path}")
    file(READ "${path}" current)
    if(current STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()
