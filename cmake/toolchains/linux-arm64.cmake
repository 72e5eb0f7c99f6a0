# SPDX-FileCopyrightText: The velctl authors
#
# SPDX-License-Identifier: Apache-2.0

# Cross-builds velctl for linux/arm64 on a Debian amd64 machine with Debian's
# multiarch packages (scripts/install-deps arm64):
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/linux-arm64.cmake
# The libraries are the :arm64 -dev packages in /usr/lib/aarch64-linux-gnu, so
# the same link rules (cmake/Dependencies.cmake) apply unchanged; protoc and
# the gRPC plugin are the host's programs. Programs built here run through
# qemu-aarch64-static, called explicitly (this machine need not have
# binfmt_misc), which finds the arm64 loader and shared libraries of the
# multiarch packages at their usual paths.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
find_program(CMAKE_AR aarch64-linux-gnu-ar)
find_program(CMAKE_RANLIB aarch64-linux-gnu-ranlib)
find_program(CMAKE_STRIP aarch64-linux-gnu-strip)

# Libraries, headers and CMake packages: the arm64 ones only (the root is the
# host's own /, where multiarch keeps both); programs: the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config's wrapper for the target reads the arm64 .pc files only.
find_program(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config REQUIRED)

# The implementation-defined pointer authentication: qemu's default, the
# architected algorithm, makes code that signs its return addresses
# (-mbranch-protection) eight times slower to emulate.
find_program(VELCTL_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VELCTL_QEMU_AARCH64};-cpu;max,pauth-impdef=on")
