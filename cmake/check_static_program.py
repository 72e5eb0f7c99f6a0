#!/usr/bin/env python3
"""Fails when a program is not a fully static executable clear of glibc's
run-time plug-ins (src/runtime/static_guard.cpp says why).

Usage: check_static_program.py PROGRAM LINK_MAP

- PROGRAM has no program interpreter and no dynamic section (so no needed
  shared library): it is read as ELF directly.
- No code outside glibc references the functions that load name-service
  modules, shared objects or character-set converters: read from the cross
  reference table of LINK_MAP (ld -Map with --cref). References the libraries
  make are wrapped (-Wl,--wrap) to velctl's replacements, so a reference
  still listed here is new code on a path to a plug-in. glibc's own
  references are its static loader's, which every static program links and
  which run only for a program that sets a locale or opens a wide stream.
- glibc's name-service dispatcher is not linked at all.
"""
import re
import struct
import sys

FORBIDDEN = {
    "getaddrinfo", "getnameinfo", "gethostbyname", "gethostbyname_r", "gethostbyname2", "gethostbyname2_r",
    "gethostbyaddr", "gethostbyaddr_r", "gethostent", "getpwuid", "getpwuid_r", "getpwnam", "getpwnam_r",
    "getpwent", "getgrgid", "getgrgid_r", "getgrnam", "getgrnam_r", "getgrent", "getgrouplist", "initgroups",
    "getservbyname", "getservbyname_r", "getservbyport", "getservbyport_r", "getprotobyname",
    "getprotobyname_r", "getprotobynumber", "getprotobynumber_r", "getnetbyname", "gethostid",
    "dlopen", "dlmopen", "iconv_open",
}
NSS_DISPATCHER = {"__nss_lookup_function", "__nss_next2", "__nss_database_get"}
PT_INTERP, PT_DYNAMIC = 3, 2


def program_headers(path):
    with open(path, "rb") as f:
        data = f.read(1 << 16)
        if data[:4] != b"\x7fELF" or data[4] != 2:
            sys.exit(f"{path} is not a 64-bit ELF file")
        endian = "<" if data[5] == 1 else ">"
        phoff, = struct.unpack_from(endian + "Q", data, 0x20)
        phentsize, phnum = struct.unpack_from(endian + "HH", data, 0x36)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    return [struct.unpack_from(endian + "I", table, i * phentsize)[0] for i in range(phnum)]


def cross_references(map_path):
    """{symbol: (defining file, [referencing files])} from the map's table."""
    table = {}
    symbol = None
    in_table = False
    with open(map_path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if not in_table:
                in_table = line.startswith("Cross Reference Table")
                continue
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("Symbol "):
                continue
            if not line[0].isspace():
                parts = line.split(None, 1)
                symbol = parts[0]
                table[symbol] = (parts[1].strip() if len(parts) > 1 else "", [])
            elif symbol is not None:
                defined, refs = table[symbol]
                if not defined:
                    table[symbol] = (line.strip(), refs)
                else:
                    refs.append(line.strip())
    if not in_table:
        sys.exit(f"{map_path} has no cross reference table (link with -Wl,--cref)")
    return table


def is_glibc(member):
    return re.search(r"/lib(c|m|pthread|dl|rt|resolv)\.a\(", member) is not None


def main():
    program, link_map = sys.argv[1], sys.argv[2]
    problems = []
    headers = program_headers(program)
    if PT_INTERP in headers or PT_DYNAMIC in headers:
        problems.append("it is not fully static: it names a program interpreter or has a dynamic section")
    table = cross_references(link_map)
    for name in sorted(FORBIDDEN):
        _, refs = table.get(name, ("", []))
        callers = [r for r in refs if not is_glibc(r)]
        if callers:
            problems.append(f"{name} is referenced by {', '.join(callers)}")
    linked = sorted(n for n in NSS_DISPATCHER if n in table and table[n][0])
    if linked:
        problems.append(f"glibc's name-service dispatcher is linked ({', '.join(linked)}); "
                        f"its callers are in {link_map}")
    if problems:
        for p in problems:
            print(f"{program}: {p}", file=sys.stderr)
        print("Wrap the function (VELCTL_WRAPPED_LIBC_FUNCTIONS in cmake/Dependencies.cmake, "
              "src/runtime/static_guard.cpp) or stop calling it.", file=sys.stderr)
        sys.exit(1)


main()
