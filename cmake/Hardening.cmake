# SPDX-FileCopyrightText: The velctl authors
#
# SPDX-License-Identifier: Apache-2.0

# Protections compiled and linked into velctl's programs. Each can be left out
# by name (VELCTL_HARDENING lists those on), so that its start-up cost can be
# measured against the same build without it (bench/hardening):
#   stack-protector  canaries in every function with arrays or addresses taken
#   fortify          glibc's checked variants of the string and memory functions
#   stack-clash      stack growth probed page by page, so no allocation jumps the guard page
#   cf-protection    CET's endbr64 landing pads and shadow-stack marking on x86_64,
#                    branch target identification and return address signing on arm64
#   relro            the relocated data made read-only once relocated, all at start
#   pie              a position-independent static program (-static-pie), whose own
#                    addresses the kernel randomises
# The sanitizer build keeps its own flags: the sanitizers replace the fortified
# functions, and their run-time wants a dynamically linked program.
#
# pie is not on by default: it costs 0.36 to 0.5 ms on every start, more than
# half of velctl's start-up (velctl version 0.66 ms without it, 1.02 ms with it,
# in one run of bench/hardening; the hello-world baseline the same either way),
# because the program then relocates its 37,000 pointers to its own code and
# data (half a megabyte of the linked libraries' tables) at every start, and so
# writes to 150 more pages. Packing the relocations (-z pack-relative-relocs)
# earns 0.01 ms of it. The others cost a few hundredths of a millisecond, within
# the noise of a build's code layout. A static program without pie still gets
# read-only relocations (glibc's start-up protects the RELRO segment) and binds
# nothing at run time.
set(VELCTL_HARDENING "stack-protector;fortify;stack-clash;cf-protection;relro"
    CACHE STRING "protections compiled and linked in (a list of their names; pie is known too)")

set(velctl_known_protections stack-protector fortify stack-clash cf-protection relro pie)
foreach(protection IN LISTS VELCTL_HARDENING)
  if(NOT protection IN_LIST velctl_known_protections)
    message(FATAL_ERROR "VELCTL_HARDENING: unknown protection ${protection} (known: ${velctl_known_protections})")
  endif()
endforeach()

if("stack-protector" IN_LIST VELCTL_HARDENING)
  add_compile_options(-fstack-protector-strong)
endif()
if("fortify" IN_LIST VELCTL_HARDENING AND NOT VELCTL_SANITIZE)
  add_compile_definitions(_FORTIFY_SOURCE=2)
endif()
if("stack-clash" IN_LIST VELCTL_HARDENING)
  add_compile_options(-fstack-clash-protection)
endif()
if("cf-protection" IN_LIST VELCTL_HARDENING)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    add_compile_options(-fcf-protection=full)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    add_compile_options(-mbranch-protection=standard)
  endif()
endif()
if("relro" IN_LIST VELCTL_HARDENING)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
# Debian's compiler makes position-independent code by default; the link of a
# static program decides whether the result is (velctl_static_executable).
if("pie" IN_LIST VELCTL_HARDENING)
  set(VELCTL_STATIC_LINK -static-pie)
else()
  set(VELCTL_STATIC_LINK -static -no-pie)
endif()
