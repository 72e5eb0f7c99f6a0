# Locates the system libraries. With VELCTL_STATIC the imported targets carry
# the static link lines (pkg-config --static) so the binary needs only glibc.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

if(VELCTL_STATIC)
  set(PKG_CONFIG_USE_STATIC_LIBS ON)
endif()

pkg_check_modules(GRPCPP REQUIRED IMPORTED_TARGET grpc++)
pkg_check_modules(PROTOBUF REQUIRED IMPORTED_TARGET protobuf)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)

# {fmt} is used header-only: Debian ships no static archive of it.
add_library(velctl_fmt INTERFACE)
target_compile_definitions(velctl_fmt INTERFACE FMT_HEADER_ONLY=1)

find_program(PROTOC protoc REQUIRED)
find_program(GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)

# Links an executable statically except for glibc: every library found by
# pkg-config --static is taken from its .a archive, and the C runtime stays
# dynamic (a dynamically linked gRPC binary spends ~20 ms in the loader).
function(velctl_static_executable target)
  if(VELCTL_STATIC)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    set_target_properties(${target} PROPERTIES LINK_SEARCH_START_STATIC ON LINK_SEARCH_END_STATIC OFF)
  endif()
endfunction()
