# The same commit gives the same binary in any directory: the source and build
# directories, which reach the objects through __FILE__ (assertions, OpenSSL's
# allocation macros) and the debug information, are written as relative names.
# The build directory is named after the source directory, whose map would
# otherwise also match it when the build lies inside the sources.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
