# Locates the system libraries. Every library is declared once here as
# PkgConfig::<NAME>, carrying pkg-config's --static link line as -l names: an
# executable marked by velctl_static_executable links them from their .a
# archives (glibc stays dynamic), every other target links the shared ones.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json REQUIRED)

# glibc's own libraries are left to the compiler driver, which links them
# dynamically after everything else.
set(VELCTL_SYSTEM_LIBS c m dl pthread rt resolv util)
# Every link line ends in dynamic mode, so a static executable still takes
# glibc as a shared library.
# Before that, the line names the C++ runtime and libm itself, as the compiler
# driver would put libm in dynamic mode: a static executable is still in static
# mode there and takes libm from libm.a (see src/base/libm_on_demand.cpp), every
# other one from libm.so. libc then comes ahead of the driver's own libm, which
# only adds aliases of libc functions, so libm.so.6 is not loaded at every start.
set(CMAKE_CXX_STANDARD_LIBRARIES "-Wl,-lstdc++,-lm,-Bdynamic,-lc")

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

# {fmt} is used header-only: Debian ships no static archive of it.
add_library(velctl_fmt INTERFACE)
target_compile_definitions(velctl_fmt INTERFACE FMT_HEADER_ONLY=1)

find_program(PROTOC protoc REQUIRED)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

# Links an executable statically except for glibc (a dynamically linked gRPC
# binary spends ~20 ms in the loader before main).
# With DEFER_LIBRARY_INIT, the initialisers of the libraries a command needs
# run when it starts (cmake/deferred_init.ld, base/deferred_init.h).
# With STARTUP_ORDER, the code and data velctl touches while it starts are laid
# out side by side (cmake/startup_order.ld, written by tools/startup-order).
function(velctl_static_executable target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DEFER_LIBRARY_INIT;STARTUP_ORDER" "" "")
  if(VELCTL_STATIC)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/base/libm_on_demand.cpp)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -no-pie -Wl,--gc-sections -Wl,-Bstatic)
    if(arg_DEFER_LIBRARY_INIT)
      set(script ${PROJECT_SOURCE_DIR}/cmake/deferred_init.ld)
      target_link_options(${target} PRIVATE -Wl,-T,${script})
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
    endif()
    if(arg_STARTUP_ORDER)
      set(script ${PROJECT_SOURCE_DIR}/cmake/startup_order.ld)
      target_link_options(${target} PRIVATE -Wl,-T,${script})
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
    endif()
  endif()
endfunction()
