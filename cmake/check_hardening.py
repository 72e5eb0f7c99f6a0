#!/usr/bin/env python3
# SPDX-FileCopyrightText: The velctl authors
# SPDX-License-Identifier: Apache-2.0
"""Shows, and checks, the protections of cmake/Hardening.cmake in a static
program, with evidence that holds for a static binary. (hardening-check reads
the stack protector and the fortified functions from the symbols a program
imports, and a static program imports none; it takes a static-pie program,
which has no PT_PHDR, for a shared library; and it looks for stack probes
only in their looped form.)

Usage: check_hardening.py PROGRAM LINK_MAP [PROTECTION...]
PROGRAM is the unstripped binary of the build (its line tables name the
options each of velctl's compilation units was compiled with), LINK_MAP its
map with the cross-reference table. Fails when a named protection (default:
those the build turns on, VELCTL_HARDENING in the CMakeCache.txt beside
PROGRAM) is missing.

  stack-protector  velctl's objects call __stack_chk_fail, and every unit was
                   compiled with -fstack-protector-strong
  fortify          velctl's objects call glibc's checked functions (__*_chk)
  stack-clash      every unit was compiled with -fstack-clash-protection
  cf-protection    every unit was compiled with -fcf-protection=full (x86_64)
                   or -mbranch-protection=standard (arm64); whether the
                   program is marked for it as a whole is shown, not required:
                   the mark needs every linked object to carry it, and
                   Debian 12's libraries are built without it
  relro            a GNU_RELRO segment, and immediate binding (DF_BIND_NOW) in a
                   program with a dynamic section
  pie              a position-independent executable (ELF DYN with DF_1_PIE)
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_static_program import DT_FLAGS_1, ET_DYN, Elf, cross_references  # noqa: E402

PT_GNU_RELRO, DT_FLAGS, DF_BIND_NOW, DF_1_NOW, DF_1_PIE = 0x6474E552, 30, 0x8, 0x1, 0x08000000
ALL = ["stack-protector", "fortify", "stack-clash", "cf-protection", "relro", "pie"]
UNIT_OPTIONS = {
    "stack-protector": ["-fstack-protector-strong"],
    "stack-clash": ["-fstack-clash-protection"],
    "cf-protection": {62: ["-fcf-protection=full"], 183: ["-mbranch-protection=standard"]},
}


def producers(program):
    out = subprocess.run(["readelf", "--debug-dump=info", program], capture_output=True, text=True).stdout
    return [m.group(1) for m in re.finditer(r"DW_AT_producer\s*:\s*(?:\(indirect string[^)]*\):\s*)?(.*)", out)]


def configured(program):
    """The protections the build of PROGRAM turns on (VELCTL_HARDENING in the
    CMakeCache.txt beside it), else all."""
    cache = os.path.join(os.path.dirname(os.path.abspath(program)), "CMakeCache.txt")
    if os.path.exists(cache):
        for line in open(cache, encoding="utf-8"):
            if line.startswith("VELCTL_HARDENING:"):
                return [p for p in line.rstrip("\n").split("=", 1)[1].split(";") if p]
    return ALL


def own_callers(table, symbol):
    """The objects of the build (relative paths, not the system's) that reference SYMBOL."""
    _, refs = table.get(symbol, ("", []))
    return [r for r in refs if not r.startswith("/")]


def main():
    program, link_map = sys.argv[1], sys.argv[2]
    wanted = sys.argv[3:] or configured(program)
    if unknown := [p for p in wanted if p not in ALL]:
        sys.exit(f"unknown protection {', '.join(unknown)} (known: {', '.join(ALL)})")
    elf = Elf(program)
    dynamic = dict(elf.dynamic())
    table = cross_references(link_map)
    units = [p for p in producers(program) if p.startswith("GNU C")]
    report = {}

    def compiled_with(protection):
        options = UNIT_OPTIONS[protection]
        if isinstance(options, dict):
            options = options.get(elf.machine, [])
        if not units:
            return False, "no compilation unit names its options (build with line tables)"
        lacking = [u for u in units if not all(o in u.split() for o in options)]
        if lacking:
            return False, f"{len(lacking)} of {len(units)} units compiled without {' '.join(options)}"
        return True, f"all {len(units)} units compiled with {' '.join(options)}"

    ok, why = compiled_with("stack-protector")
    callers = own_callers(table, "__stack_chk_fail")
    report["stack-protector"] = (ok and bool(callers), f"{why}; {len(callers)} objects call __stack_chk_fail")
    checked = sorted(s for s in table if re.fullmatch(r"__\w+_chk", s) and own_callers(table, s))
    report["fortify"] = (bool(checked), f"velctl's objects call {len(checked)} checked functions "
                                         f"({', '.join(checked[:4])}{'...' if len(checked) > 4 else ''})")
    report["stack-clash"] = compiled_with("stack-clash")
    ok, why = compiled_with("cf-protection")
    notes = subprocess.run(["readelf", "-n", program], capture_output=True, text=True).stdout
    marked = re.search(r"x86 feature: IBT, SHSTK|AArch64 feature: BTI, PAC", notes)
    report["cf-protection"] = (ok, why + ("; the program is marked for it" if marked else
                                          "; the program is not marked for it (not every linked library is)"))
    relro = any(kind == PT_GNU_RELRO for kind, *_ in elf.segments)
    if dynamic:
        now = bool(dynamic.get(DT_FLAGS, 0) & DF_BIND_NOW or dynamic.get(DT_FLAGS_1, 0) & DF_1_NOW)
        binding = "immediate binding: " + ("yes" if now else "no")
    else:
        # No dynamic section: nothing is bound at run time (glibc's start-up
        # applies the program's few indirect-function relocations before main).
        now, binding = True, "no dynamic section, so no binding at run time"
    report["relro"] = (relro and now, f"GNU_RELRO segment: {'yes' if relro else 'no'}; {binding}")
    pie = elf.type == ET_DYN and bool(dynamic.get(DT_FLAGS_1, 0) & DF_1_PIE)
    report["pie"] = (pie, "position-independent executable" if pie else f"ELF type {elf.type}, not PIE")

    missing = []
    for protection in ALL:
        ok, why = report[protection]
        print(f"{program}: {protection}: {'yes' if ok else 'no'} ({why})")
        if not ok and protection in wanted:
            missing.append(protection)
    if missing:
        sys.exit(f"{program}: missing protections: {', '.join(missing)}")


main()
