#!/usr/bin/env python3
# SPDX-FileCopyrightText: The velctl authors
# SPDX-License-Identifier: Apache-2.0
"""Writes velctl's third-party notices and its SPDX bill of materials from the
build's own record of what went into the program, never from a list kept by
hand:

- the archives the linker pulled members from, and the start-up objects it
  loaded (the link map, PROGRAM.map, written by velctl_static_executable);
- the headers the compiler read for the objects linked into the program (the
  dependency files of those objects, as the build tool recorded them:
  `ninja -t deps`), which brings in the header-only libraries.

Each file outside the build and source trees is mapped to the Debian package
that holds it (dpkg -S), with its version, source package and copyright file
(dpkg-query). The licence of each source package comes from
cmake/licences.tsv. Outputs, in OUT:

  copyright            machine-readable (Debian's copyright format): velctl's
                       own licence and the list of what is built into it
  THIRD-PARTY-NOTICES  each component with its version, source package,
                       licence and its whole copyright file; the relinking
                       note for the LGPL components
  velctl.spdx.json     SPDX 2.3: velctl and every component, each with a
                       STATIC_LINK relationship to it
  record.json          the record itself: each component with the files of
                       it the build used
  changelog.gz         the Debian package's changelog entry of this version

Usage: bill_of_materials.py BUILD PROGRAM OUT VERSION [INSTALLED_PROGRAM]
INSTALLED_PROGRAM, when given, is the shipped (stripped) binary whose SHA-256
the bill of materials carries. Dates come from SOURCE_DATE_EPOCH, else the
time of the source tree's last commit.
"""
import email.utils
import gzip
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import time
import urllib.parse

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LGPL = re.compile(r"\bLGPL-")


def fail(message):
    sys.exit(f"bill_of_materials: {message}")


def run(*command, cwd=None, check=True):
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if check and result.returncode != 0:
        fail(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return result.stdout


def linked_files(build, link_map):
    """(outside files the link used, objects of the build linked into the program)."""
    outside, own = set(), set()
    section = None
    member = re.compile(r"^(\S+\.a)\(([^()\s]+)\)(\s|$)")
    with open(link_map, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("Archive member included"):
                section = "members"
                continue
            if line.startswith("Discarded input sections"):
                section = None
            elif line.startswith("Linker script and memory map"):
                section = "loads"
            elif line.startswith("Cross Reference Table"):
                break
            if section == "members":
                m = member.match(line)
                if m:
                    archive = os.path.normpath(os.path.join(build, m.group(1)))
                    if is_inside(archive, build):
                        own.add(member_object(build, archive, m.group(2)))
                    else:
                        outside.add(archive)
            elif section == "loads" and line.startswith("LOAD ") and line.rstrip().endswith(".o"):
                path = os.path.normpath(os.path.join(build, line[5:].strip()))
                if is_inside(path, build):
                    own.add(os.path.relpath(path, build))
                else:
                    outside.add(path)
    if not outside:
        fail(f"{link_map} names no archive: is it a link map (ld -Map)?")
    return outside, own


def is_inside(path, directory):
    return os.path.commonpath([os.path.abspath(path), os.path.abspath(directory)]) == os.path.abspath(directory)


def member_object(build, archive, member):
    """The object, relative to BUILD, that CMake put into ARCHIVE as MEMBER:
    DIR/libNAME.a holds DIR/CMakeFiles/NAME.dir/.../MEMBER."""
    directory, name = os.path.split(os.path.relpath(archive, build))
    target = re.fullmatch(r"lib(.+)\.a", name)
    if not target:
        fail(f"{archive}: not an archive name CMake writes")
    return os.path.join(directory, "CMakeFiles", target.group(1) + ".dir", "**", member)


def object_pattern(name):
    """A regular expression for an object name of linked_files ("**/" stands
    for any folders, or none)."""
    return re.compile("/(?:.*/)?".join(re.escape(part) for part in name.split("/**/")) + "$")


def headers_read(build, objects):
    """Headers outside BUILD and the sources that the compiler read for OBJECTS."""
    deps = run("ninja", "-C", build, "-t", "deps")
    patterns = [object_pattern(o) for o in objects]
    found, matched = set(), set()
    current = None
    for line in deps.splitlines():
        if line and not line[0].isspace():
            name = line.split(":", 1)[0]
            hits = [i for i, p in enumerate(patterns) if p.match(name)]
            current = bool(hits)
            matched.update(hits)
        elif current and line.strip():
            path = os.path.normpath(os.path.join(build, line.strip()))
            if not is_inside(path, build) and not is_inside(path, SOURCE_DIR):
                found.add(path)
    missing = [objects[i] for i in range(len(objects)) if i not in matched]
    if missing:
        fail(f"the build tool has no dependency record of {', '.join(missing)}")
    return found


def owners(paths, arch):
    """{path: "package:arch"} from dpkg -S; a file that two architectures'
    packages both hold is the target architecture's."""
    owned = {}
    paths = sorted(paths)
    for start in range(0, len(paths), 500):
        batch = paths[start:start + 500]
        out = run("dpkg", "-S", *batch, check=False)
        for line in out.splitlines():
            names, _, path = line.partition(": ")
            if path not in batch or "diversion" in names:
                continue
            candidates = [n.strip() for n in names.split(",")]
            native = [n for n in candidates if n.endswith(":" + arch)]
            owned[path] = (native or candidates)[0]
    for path in paths:
        if path not in owned:
            real = os.path.realpath(path)
            if real != path:
                owned.update({path: o for o in owners([real], arch).values()})
    unowned = [p for p in paths if p not in owned]
    if unowned:
        fail(f"no Debian package holds {', '.join(unowned[:5])}")
    return owned


def package_facts(package):
    fields = ["Package", "Architecture", "Version", "source:Package", "source:Version", "Maintainer", "Homepage"]
    out = run("dpkg-query", "-W", "-f", "\t".join("${%s}" % f for f in fields) + "\n", package)
    values = dict(zip(fields, out.rstrip("\n").split("\t")))
    name = values["Package"]
    copyright_file = f"/usr/share/doc/{name}/copyright"
    if not os.path.isfile(copyright_file):
        fail(f"{package} has no {copyright_file}")
    with open(copyright_file, encoding="utf-8", errors="replace") as f:
        values["copyright"] = f.read()
    return values


def licences():
    table = {}
    with open(os.path.join(SOURCE_DIR, "cmake", "licences.tsv"), encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                columns = line.rstrip("\n").split("\t")
                table[columns[0]] = (columns[1], columns[2] if len(columns) > 2 else "")
    return table


def quoted_licence(copyright_text, name):
    """The text of the first License: NAME field of a copyright file that has one."""
    lines = copyright_text.splitlines()
    for i, line in enumerate(lines):
        if line.strip() == f"License: {name}":
            text = []
            for following in lines[i + 1:]:
                if not following.startswith(" "):
                    break
                text.append("" if following.strip() == "." else following[1:])
            if text:
                return "\n".join(text)
    fail(f"no text of the licence {name} to quote")


def source_date():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch:
        epoch = run("git", "-C", SOURCE_DIR, "log", "-1", "--format=%ct", check=False).strip()
    if not epoch:
        fail("set SOURCE_DATE_EPOCH (no git history to take the commit time from)")
    return int(epoch)


def spdx_id(text):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", text)


def purl(facts):
    """The Debian package URL, naming the source package too (upstream=), by
    which Debian's security advisories are filed."""
    def quote(text):
        return urllib.parse.quote(text, safe=".-_~")
    upstream = facts["source:Package"]
    if facts["source:Version"] != facts["Version"]:
        upstream += "@" + facts["source:Version"]
    return (f"pkg:deb/debian/{facts['Package']}@{quote(facts['Version'])}?arch={facts['Architecture']}"
            f"&distro=debian-{os_release('VERSION_ID')}&upstream={quote(upstream)}")


def os_release(key):
    with open("/etc/os-release", encoding="utf-8") as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            if name == key:
                return value.strip('"')
    fail(f"/etc/os-release has no {key}")


def supplier(maintainer):
    m = re.fullmatch(r"\s*(.*?)\s*<(.*)>\s*", maintainer)
    return f"Organization: {m.group(1)} ({m.group(2)})" if m else f"Organization: {maintainer}"


def main():
    if len(sys.argv) not in (5, 6):
        fail("usage: bill_of_materials.py BUILD PROGRAM OUT VERSION [INSTALLED_PROGRAM]")
    build, program, out = (os.path.abspath(a) for a in sys.argv[1:4])
    version = sys.argv[4]
    installed = sys.argv[5] if len(sys.argv) == 6 else program
    arch = elf_arch(program)

    archives, own_objects = linked_files(build, program + ".map")
    headers = headers_read(build, sorted(own_objects))
    owner = owners(archives | headers, arch)

    components = {}
    for path, package in owner.items():
        entry = components.setdefault(package, {"linked": [], "headers": []})
        entry["linked" if path in archives else "headers"].append(path)
    table = licences()
    facts = {}
    licence_of = {}
    for package in sorted(components):
        facts[package] = package_facts(package)
        name, source = facts[package]["Package"], facts[package]["source:Package"]
        if name not in table and source not in table:
            fail(f"no licence for Debian source package {source} (of {package}) in cmake/licences.tsv: "
                 f"read /usr/share/doc/{name}/copyright and add its SPDX expression")
        licence_of[package] = table.get(name) or table[source]
    epoch = source_date()
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))
    os.makedirs(out, exist_ok=True)

    record = {p: {"package": facts[p]["Package"], "architecture": facts[p]["Architecture"],
                  "version": facts[p]["Version"], "source": facts[p]["source:Package"],
                  "source_version": facts[p]["source:Version"],
                  "licence": licence_of[p][0],
                  "linked": sorted(c["linked"]), "headers": sorted(c["headers"])}
              for p, c in components.items()}
    write(out, "record.json", json.dumps(record, indent=2, sort_keys=True) + "\n")
    write(out, "velctl.spdx.json", spdx_document(record, facts, licence_of, version, arch, created, installed))
    write(out, "THIRD-PARTY-NOTICES", notices(record, facts, version))
    write(out, "copyright", copyright_file(record, version))
    write_gzip(out, "changelog.gz", changelog(version, epoch))


def write_gzip(directory, name, text):
    """Compressed with no name and no time in the header: the same text, the same bytes."""
    compressed = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=compressed, mtime=0) as f:
        f.write(text.encode())
    replace(directory, name, compressed.getvalue())


def changelog(version, epoch):
    date = email.utils.formatdate(epoch, usegmt=False).replace("-0000", "+0000")
    return (f"velctl ({version.lstrip('v')}) stable; urgency=medium\n\n"
            f"  * Release {version.lstrip('v')}.\n\n"
            f" -- Velmora <support@velmora.example>  {date}\n")


def elf_arch(program):
    with open(program, "rb") as f:
        header = f.read(20)
    machine = int.from_bytes(header[18:20], "little" if header[5] == 1 else "big")
    arches = {62: "amd64", 183: "arm64"}
    if machine not in arches:
        fail(f"{program}: machine {machine} has no Debian architecture here")
    return arches[machine]


def write(directory, name, text):
    replace(directory, name, text.encode())


def replace(directory, name, data):
    """Written beside its place and renamed over it: a failure leaves the old file whole."""
    path = os.path.join(directory, name)
    temporary = f"{path}.tmp-{os.getpid()}"
    try:
        with open(temporary, "wb") as f:
            f.write(data)
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.remove(temporary)
        raise


def spdx_document(record, facts, licence_of, version, arch, created, installed):
    with open(installed, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    velctl_id = "SPDXRef-velctl"
    packages = [{
        "SPDXID": velctl_id, "name": "velctl", "versionInfo": version.lstrip("v"),
        "supplier": "Organization: Velmora (support@velmora.example)",
        "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
        "licenseConcluded": "Apache-2.0", "licenseDeclared": "Apache-2.0",
        "copyrightText": "The velctl authors", "primaryPackagePurpose": "APPLICATION",
        "checksums": [{"algorithm": "SHA256", "checksumValue": digest}],
        "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                          "referenceLocator": f"pkg:generic/velctl@{version.lstrip('v')}?arch={arch}"}],
    }]
    relationships = [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                      "relatedSpdxElement": velctl_id}]
    extracted = {}
    for package in sorted(record):
        r, f = record[package], facts[package]
        expression, quoted = licence_of[package]
        for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", expression):
            extracted[ref] = {"licenseId": ref, "name": quoted,
                              "extractedText": quoted_licence(f["copyright"], quoted),
                              "comment": f"from /usr/share/doc/{r['package']}/copyright"}
        element = spdx_id(f"deb-{r['package']}-{r['architecture']}")
        entry = {
            "SPDXID": element, "name": r["package"], "versionInfo": r["version"],
            "supplier": supplier(f["Maintainer"]), "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
            "licenseConcluded": expression, "licenseDeclared": expression,
            "copyrightText": f"see /usr/share/doc/{r['package']}/copyright of Debian's package",
            "sourceInfo": f"built from Debian source package {r['source']} {r['source_version']}",
            "primaryPackagePurpose": "LIBRARY",
            "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                              "referenceLocator": purl(f)}],
        }
        if f["Homepage"]:
            entry["homepage"] = f["Homepage"]
        packages.append(entry)
        how = []
        if r["linked"]:
            how.append("linked from " + ", ".join(os.path.basename(p) for p in r["linked"]))
        if r["headers"]:
            how.append(f"compiled in from {len(r['headers'])} headers")
        relationships.append({"spdxElementId": element, "relationshipType": "STATIC_LINK",
                              "relatedSpdxElement": velctl_id, "comment": "; ".join(how)})
    document = {
        "spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"velctl-{version.lstrip('v')}-linux-{arch}",
        "creationInfo": {"created": created, "creators": ["Tool: velctl cmake/bill_of_materials.py"]},
        "packages": packages, "relationships": relationships,
    }
    if extracted:
        document["hasExtractedLicensingInfos"] = [extracted[k] for k in sorted(extracted)]
    # A namespace unique to this content, the same for the same build.
    body = json.dumps(document, sort_keys=True).encode()
    document["documentNamespace"] = (f"https://doc.velmora.example/velctl/spdx/{document['name']}-"
                                     f"{hashlib.sha256(body).hexdigest()[:32]}")
    return json.dumps(document, indent=2, sort_keys=True) + "\n"


def notices(record, facts, version):
    lines = [
        f"velctl {version.lstrip('v')}: third-party notices",
        "",
        "velctl is one statically linked program. Built into it, as its build recorded (the archives",
        "its link pulled code from and the headers its compilation read), are the following Debian",
        "packages; each one's copyright file, as Debian ships it, follows the list.",
        "",
    ]
    for package in sorted(record):
        r = record[package]
        lines.append(f"  {r['package']} {r['version']} ({r['architecture']}), from source package "
                     f"{r['source']} {r['source_version']}: {r['licence']}")
    lgpl = sorted({(r["source"], r["source_version"], r["licence"]) for r in record.values()
                   if LGPL.search(r["licence"])})
    if lgpl:
        lines += [
            "",
            "Relinking the LGPL components",
            "",
            "These libraries are under the GNU Lesser General Public License and linked statically:",
            "",
        ]
        lines += [f"  Debian source package {s} {v} ({l})" for s, v, l in lgpl]
        lines += [
            "",
            "Their exact sources are those of the Debian source packages above (apt-get source",
            "PACKAGE=VERSION on Debian 12, or the Debian snapshot archive). velctl's own source is",
            f"released beside this program as velctl-{version.lstrip('v')}-src.tar.gz; its README",
            "(\"Rebuilding and relinking\") says how to rebuild velctl against a modified build of any",
            "of these libraries: install the modified library's -dev package (or put its archive",
            "first on the linker's path) and run `make release`, or link the objects of a build",
            "tree again (`cmake --build build --target velctl`).",
        ]
    for package in sorted(record):
        r = record[package]
        lines += ["", "=" * 78, f"{r['package']} {r['version']} (source package {r['source']} "
                  f"{r['source_version']})", f"/usr/share/doc/{r['package']}/copyright:", "=" * 78, ""]
        lines.append(facts[package]["copyright"].rstrip("\n"))
    return "\n".join(lines) + "\n"


def copyright_file(record, version):
    built_in = [f" {r['package']} {r['version']} (source {r['source']} {r['source_version']}): {r['licence']}"
                for _, r in sorted(record.items())]
    return "\n".join([
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
        "Upstream-Name: velctl",
        "Upstream-Contact: Velmora <support@velmora.example>",
        "Source: https://doc.velmora.example/velctl",
        "Comment: velctl is linked statically. The program also contains code of the Debian",
        " packages below, under their own licences; the copyright file of each, with the",
        " relinking note for its LGPL parts, is in THIRD-PARTY-NOTICES beside this file.",
        " .",
        *built_in,
        "",
        "Files: *",
        "Copyright: The velctl authors",
        "License: Apache-2.0",
        "",
        "License: Apache-2.0",
        " Licensed under the Apache License, Version 2.0 (the \"License\"); you may not use",
        " this file except in compliance with the License. You may obtain a copy of the",
        " License at",
        " .",
        "   http://www.apache.org/licenses/LICENSE-2.0",
        " .",
        " Unless required by applicable law or agreed to in writing, software distributed",
        " under the License is distributed on an \"AS IS\" BASIS, WITHOUT WARRANTIES OR",
        " CONDITIONS OF ANY KIND, either express or implied. See the License for the",
        " specific language governing permissions and limitations under the License.",
        " .",
        " On Debian systems, the complete text of the Apache License, Version 2.0 can be",
        " found in /usr/share/common-licenses/Apache-2.0; the tarball carries it as LICENSE.",
    ]) + "\n"


main()
