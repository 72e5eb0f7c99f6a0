# SPDX-FileCopyrightText: The velctl authors
#
# SPDX-License-Identifier: Apache-2.0

# What linking a target pulls in, read from the targets' link properties, and
# the two rules built on it: a library that must stay clear of some others,
# and the static initialisers held back from start-up.
#
# Both are checked when the whole tree has been configured (their calls are
# deferred to the end of the top-level directory), when every target_link_libraries
# call has been made.

# Sets <out> to every target and link item reachable from <target>, <target>
# included, each once.
function(velctl_link_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    # Strip the wrappers CMake adds to the private dependencies of a static
    # library; the markers of the directory a call came from name nothing.
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(item STREQUAL "" OR item MATCHES "^::@" OR item IN_LIST seen)
      continue()
    endif()
    if(item MATCHES "^\\$<")
      message(FATAL_ERROR "${target} links ${item}: the link closure cannot follow generator expressions")
    endif()
    list(APPEND seen "${item}")
    if(TARGET "${item}")
      get_target_property(deps "${item}" INTERFACE_LINK_LIBRARIES)
      if(deps)
        list(APPEND queue ${deps})
      endif()
      get_target_property(type "${item}" TYPE)
      if(item STREQUAL target AND NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(deps "${item}" LINK_LIBRARIES)
        if(deps)
          list(APPEND queue ${deps})
        endif()
      endif()
    endif()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

# Fails the configuration when a link item of <target>'s closure matches one
# of the regular expressions after FORBID (targets by name, system libraries
# by their -l flag).
function(velctl_forbid_links target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FORBID")
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
                   CALL _velctl_check_forbidden_links [[${target}]] [[${arg_FORBID}]])")
endfunction()

function(_velctl_check_forbidden_links target patterns)
  velctl_link_closure(${target} closure)
  foreach(item IN LISTS closure)
    foreach(pattern IN LISTS patterns)
      if(item MATCHES "${pattern}")
        message(FATAL_ERROR "${target} must not link ${item}, which its link closure now holds: "
                            "move the code that needs it into a library above ${target}")
      endif()
    endforeach()
  endforeach()
endfunction()

# Writes <script>, a linker script that moves the static initialisers of every
# archive outside <target>'s link closure (and the C++ runtime's, which stay)
# out of the start-up list into an array of their own, which
# base::RunDeferredInitializers runs (src/base/deferred_init.h).
function(velctl_deferred_init_script target script)
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
                   CALL _velctl_write_deferred_init_script [[${target}]] [[${script}]])")
endfunction()

function(_velctl_write_deferred_init_script target script)
  velctl_link_closure(${target} closure)
  set(archives stdc++ gcc gcc_eh)
  foreach(item IN LISTS closure)
    if(TARGET "${item}")
      get_target_property(type "${item}" TYPE)
      if(type STREQUAL "STATIC_LIBRARY")
        get_target_property(name "${item}" OUTPUT_NAME)
        if(NOT name)
          set(name "${item}")
        endif()
        list(APPEND archives "${name}")
      endif()
    elseif(item MATCHES "^-l(.+)$")
      list(APPEND archives "${CMAKE_MATCH_1}")
    elseif(item MATCHES "/lib([^/]+)\\.a$")
      list(APPEND archives "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES archives)
  list(SORT archives)
  set(kept "")
  foreach(name IN LISTS archives)
    string(APPEND kept " *lib${name}.a:*")
  endforeach()
  file(CONFIGURE OUTPUT "${script}" @ONLY CONTENT [==[
/* Written by cmake/LinkClosure.cmake from the link closure of @target@.
   Moves the static initialisers of every other archive out of the start-up
   list into an array of their own, which base::RunDeferredInitializers runs
   before a command's action does. Priorities keep their order; prioritised
   ones run first.
   OpenSSL's CPU-feature probe, which its x86_64 object calls from .init, is
   dropped from there: OpenSSL runs it itself when it initialises, which
   velctl's TLS module does first among the held-back initialisers. */
SECTIONS
{
  .velctl_deferred_init :
  {
    PROVIDE_HIDDEN (__velctl_deferred_init_start = .);
    KEEP (EXCLUDE_FILE (@kept@) *.a:*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP (EXCLUDE_FILE (@kept@) *.a:*(.init_array))
    PROVIDE_HIDDEN (__velctl_deferred_init_end = .);
  }
  /DISCARD/ : { *libcrypto.a:*x86_64cpuid.o(.init) }
}
INSERT BEFORE .init_array;
]==])
endfunction()
