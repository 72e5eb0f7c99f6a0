#!/usr/bin/env python3

# SPDX-FileCopyrightText: The velctl authors
#
# SPDX-License-Identifier: Apache-2.0

"""Fails when a program is not a fully static executable clear of glibc's
run-time plug-ins (src/runtime/static_guard.cpp says why).

Usage: check_static_program.py PROGRAM LINK_MAP

- PROGRAM has no program interpreter and loads nothing at run time: it is
  read as ELF directly. A position-independent static program (-static-pie)
  has a dynamic section, but only to relocate itself: that section may hold
  nothing but the tags of its relocation, its start-up and exit arrays and its
  binding flags (no needed library, search path or audit module), every
  relocation must be relative to the program's own load address (none names a
  symbol, which something would have to look up), and its dynamic symbol
  table may hold local symbols only.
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

PT_LOAD, PT_DYNAMIC, PT_INTERP = 1, 2, 3
ET_EXEC, ET_DYN = 2, 3
SHT_DYNSYM, STB_LOCAL = 11, 0
DT_PLTREL, DT_RELA, DT_FLAGS_1 = 20, 7, 0x6ffffffb
DF_1_PIE = 0x08000000
# The dynamic tags of a self-relocating static program: its relocation tables,
# its start-up and exit arrays, the empty symbol table the linker still writes
# and the binding flags. Any other (DT_NEEDED, DT_RPATH, DT_RUNPATH, DT_AUDIT,
# DT_FILTER, DT_TEXTREL...) asks for something to be loaded or looked up.
SELF_RELOCATION_TAGS = {
    0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 17, 18, 19, 20, 21, 23, 25, 26, 27, 28, 30, 32, 33, 35, 36, 37,
    0x6ffffef5, 0x6ffffff9, 0x6ffffffa, DT_FLAGS_1,
}
TAG_NAMES = {1: "NEEDED", 14: "SONAME", 15: "RPATH", 22: "TEXTREL", 24: "BIND_NOW", 29: "RUNPATH",
             0x6ffffefa: "CONFIG", 0x6ffffff0: "VERSYM", 0x6ffffffd: "VERDEFNUM", 0x6fffffff: "VERNEEDNUM", 0x6ffffefb: "DEPAUDIT", 0x6ffffefc: "AUDIT", 0x6ffffffc: "VERDEF",
             0x6ffffffe: "VERNEED", 0x7ffffffd: "AUXILIARY", 0x7fffffff: "FILTER"}
# Relocations that name no symbol, per machine: none (what the linker leaves of
# a dropped entry), relative to the load address, or an indirect function of
# the program's own (glibc's CPU-specific string functions).
SELF_RELOCATIONS = {62: {0, 8, 37}, 183: {0, 256, 1027, 1032}}  # x86_64, aarch64


class Elf:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 2:
            sys.exit(f"{path} is not a 64-bit ELF file")
        self.endian = "<" if d[5] == 1 else ">"
        self.type, self.machine = self.unpack("HH", 0x10)
        phoff, shoff = self.unpack("QQ", 0x20)
        phentsize, phnum, shentsize, shnum = self.unpack("HHHH", 0x36)
        # (type, file offset, address, size in the file)
        self.segments = []
        for i in range(phnum):
            kind, _, offset, address, _, size = self.unpack("IIQQQQ", phoff + i * phentsize)
            self.segments.append((kind, offset, address, size))
        # (type, file offset, size, entry size)
        self.sections = []
        for i in range(shnum):
            _, kind, _, _, offset, size, _, _, _, entry = self.unpack("IIQQQQIIQQ", shoff + i * shentsize)
            self.sections.append((kind, offset, size, entry))

    def unpack(self, layout, at):
        return struct.unpack_from(self.endian + layout, self.data, at)

    def has_segment(self, kind):
        return any(s[0] == kind for s in self.segments)

    def dynamic(self):
        """[(tag, value)] of the dynamic section, up to DT_NULL."""
        entries = []
        for kind, offset, _, size in self.segments:
            if kind == PT_DYNAMIC:
                for at in range(offset, offset + size, 16):
                    tag, value = self.unpack("qQ", at)
                    if tag == 0:
                        break
                    entries.append((tag, value))
        return entries

    def file_offset(self, address):
        for kind, offset, start, size in self.segments:
            if kind == PT_LOAD and start <= address < start + size:
                return offset + address - start
        sys.exit(f"address {address:#x} lies in no loaded segment")

    def dynamic_symbols_beyond_local(self):
        """Whether a dynamic symbol table holds more than local symbols (the
        section symbols the arm64 linker writes for relative relocations)."""
        for kind, offset, size, entry in self.sections:
            if kind == SHT_DYNSYM and entry:
                for at in range(offset, offset + size, entry):
                    if self.data[at + 4] >> 4 != STB_LOCAL:
                        return True
        return False

    def relocations(self, dynamic):
        """{(type, symbol index)} of the RELA tables the dynamic section names."""
        values = dict(dynamic)
        found = set()
        for table, size in ((DT_RELA, 8), (23, 2)):  # DT_RELA with DT_RELASZ, DT_JMPREL with DT_PLTRELSZ
            if table in values:
                start = self.file_offset(values[table])
                for at in range(start, start + values.get(size, 0), 24):
                    _, info, _ = self.unpack("QQq", at)
                    found.add((info & 0xffffffff, info >> 32))
        return found


def run_time_loading(program):
    """What in PROGRAM would have the kernel or the C library load or look up anything."""
    elf = Elf(program)
    problems = []
    if elf.has_segment(PT_INTERP):
        problems.append("it names a program interpreter")
    dynamic = elf.dynamic()
    if elf.type == ET_DYN:
        if not any(tag == DT_FLAGS_1 and value & DF_1_PIE for tag, value in dynamic):
            problems.append("it is a shared object, not a position-independent executable")
    elif elf.type != ET_EXEC:
        problems.append(f"it is not an executable (ELF type {elf.type})")
    for tag in sorted({tag for tag, _ in dynamic if tag not in SELF_RELOCATION_TAGS}):
        problems.append(f"its dynamic section holds DT_{TAG_NAMES.get(tag, hex(tag))}")
    if dynamic:
        allowed = SELF_RELOCATIONS.get(elf.machine)
        if allowed is None:
            problems.append(f"its machine ({elf.machine}) has no known self-relocation")
        elif any(tag == DT_PLTREL and value != DT_RELA for tag, value in dynamic):
            problems.append("its relocations are not RELA")
        else:
            named = sorted((kind, symbol) for kind, symbol in elf.relocations(dynamic)
                           if symbol or kind not in allowed)
            if named:
                kind, symbol = named[0]
                problems.append(f"its relocations name symbols to look up ({len(named)} kinds, the first "
                                f"of type {kind} against symbol {symbol})")
    elif elf.has_segment(PT_DYNAMIC):
        problems.append("its dynamic section is empty")
    if elf.dynamic_symbols_beyond_local():
        problems.append("its dynamic symbol table holds a global symbol (to look up or to offer)")
    return problems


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
    loading = [f"it is not fully static: {p}" for p in run_time_loading(program)]
    problems = []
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
    for p in loading + problems:
        print(f"{program}: {p}", file=sys.stderr)
    if problems:
        print("Wrap the function (VELCTL_WRAPPED_LIBC_FUNCTIONS in cmake/Dependencies.cmake, "
              "src/runtime/static_guard.cpp) or stop calling it.", file=sys.stderr)
    if loading or problems:
        sys.exit(1)


if __name__ == "__main__":
    main()
