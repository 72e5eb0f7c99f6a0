# SPDX-FileCopyrightText: The velctl authors
#
# SPDX-License-Identifier: Apache-2.0

# Locates the system libraries. Every library is declared once here as
# PkgConfig::<NAME>, carrying pkg-config's --static link line as -l names: an
# executable marked by velctl_static_executable links them from their .a
# archives (glibc too), every other target links the shared ones.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(GTest REQUIRED)
find_package(nlohmann_json REQUIRED)

# glibc's own libraries are left to the compiler driver, which links them
# after everything else.
set(VELCTL_SYSTEM_LIBS c m dl pthread rt resolv util)

function(velctl_pkg prefix)
  if(TARGET PkgConfig::${prefix})
    return()
  endif()
  pkg_check_modules(${prefix} REQUIRED QUIET ${ARGN})
  set(libs "")
  foreach(flag IN LISTS ${prefix}_STATIC_LDFLAGS)
    if(flag MATCHES "^-l(.+)$" AND CMAKE_MATCH_1 IN_LIST VELCTL_SYSTEM_LIBS)
      continue()
    endif()
    list(APPEND libs "${flag}")
  endforeach()
  add_library(PkgConfig::${prefix} INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::${prefix} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${prefix}_CFLAGS_OTHER}"
    INTERFACE_LINK_LIBRARIES "${libs}")
endfunction()

velctl_pkg(GRPCPP grpc++)
velctl_pkg(PROTOBUF_LITE protobuf-lite)
velctl_pkg(OPENSSL openssl)
velctl_pkg(YAML yaml-0.1)
velctl_pkg(ZLIB zlib)
velctl_pkg(LIBARCHIVE libarchive)
velctl_pkg(LIBXML2 libxml-2.0)
velctl_pkg(CARES libcares)

# {fmt} is used header-only: Debian ships no static archive of it.
add_library(velctl_fmt INTERFACE)
target_compile_definitions(velctl_fmt INTERFACE FMT_HEADER_ONLY=1)

find_program(PROTOC protoc REQUIRED)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

include(${CMAKE_CURRENT_LIST_DIR}/LinkClosure.cmake)

# The functions of glibc that load plug-ins of the system's own glibc at run
# time, which a static program must never reach: the references the linked
# libraries still make go to src/runtime/static_guard.cpp instead.
set(VELCTL_WRAPPED_LIBC_FUNCTIONS getaddrinfo freeaddrinfo getnameinfo gethostbyname getservbyname
                                  getservbyport_r dlopen dlerror iconv_open iconv iconv_close)

# Links an executable fully statically, glibc included, so that one binary
# runs on any Linux of its architecture (a dynamically linked gRPC binary
# also spends ~20 ms in the loader before main). After the link the binary is
# checked for glibc's plug-in loading (cmake/check_static_program.py).
# With DEFER_INIT_OUTSIDE <library>, the static initialisers of every archive
# outside that library's link closure run when base::RunDeferredInitializers
# is called, not at start-up (base/deferred_init.h).
function(velctl_static_executable target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DEFER_INIT_OUTSIDE" "")
  if(VELCTL_STATIC)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:velctl_runtime_guard>)
    set(wraps "")
    foreach(function IN LISTS VELCTL_WRAPPED_LIBC_FUNCTIONS)
      list(APPEND wraps "-Wl,--wrap=${function}")
    endforeach()
    target_link_options(${target} PRIVATE ${VELCTL_STATIC_LINK} -Wl,--gc-sections ${wraps}
                        "-Wl,-Map=$<TARGET_FILE:${target}>.map" -Wl,--cref)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_static_program.py
              $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.map
      VERBATIM)
    if(arg_DEFER_INIT_OUTSIDE)
      set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_deferred_init.ld)
      velctl_deferred_init_script(${arg_DEFER_INIT_OUTSIDE} ${script})
      target_link_options(${target} PRIVATE -Wl,-T,${script})
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
    endif()
  endif()
endfunction()
