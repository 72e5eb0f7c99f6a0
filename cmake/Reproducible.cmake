# SPDX-FileCopyrightText: The velctl authors
# SPDX-License-Identifier: Apache-2.0
#
# The same commit gives the same binary in any directory: the source and build
# directories, which reach the objects through __FILE__ (assertions, OpenSSL's
# allocation macros) and the debug information (file names, the compilation
# directory), are both written as ".". The compiler tries the last map first,
# so a build directory inside the sources is mapped as itself.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
