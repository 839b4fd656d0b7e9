#!/usr/bin/env python3
"""Installs the build to an empty prefix and checks what a device and a game team get.

  - no header from a library's private folder (beside its sources) is installed, nor a copy
    of one, and every project header an installed header includes is installed too;
  - no installed header declares, and no installed library exports, a seam for tests (a name
    ending in ForTests or TestAccess, the runtime's Forget* resets, the stack unwinder
    comparison) or anything of private keys;
  - no device library needs libzip: archives are read by the project's own zip reader.

  installed_tree.py --cmake CMAKE --build BUILD_DIR --source SOURCE_DIR --nm NM
                    --readelf READELF [--config CONFIG] [--keep]
Exits 1 with one line per offender.
"""

import argparse
import hashlib
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

DEVICE_LIBRARIES = ["aot_core", "aot_storage", "aot_engine", "aot_runtime", "aot_java",
                    "aot_net", "aot_boot", "aot_update"]
FORBIDDEN = re.compile(r"\b\w*(?:ForTests|TestAccess|ForgetLoadedModules|ForgetSuppliedMetadata|"
                       r"CompareUnwinders|PrivateKey)\b")
# Comments, then string and character literals: what a header says, not what it declares.
NOT_CODE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"installed_tree: {' '.join(map(str, command))} failed "
                 f"({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


def private_headers(source):
    """Every header beside a platform library's sources, by its include path."""
    headers = {}
    for library in sorted((source / "platform").iterdir()):
        if not (library / "CMakeLists.txt").is_file():
            continue
        for header in sorted(library.rglob("*.h")):
            relative = header.relative_to(library)
            if relative.parts[0] != "include":
                headers[f"{library.name}/{relative.as_posix()}"] = header
    return headers


def code_of(text):
    # Keeps the line feeds of a block comment, so line numbers stay right.
    return NOT_CODE.sub(lambda m: "\n" * m.group(0).count("\n") if m.group(0)[0] == "/" else '""',
                        text)


def check_headers(include_root, source, offenders):
    private = private_headers(source)
    private_digests = {hashlib.sha256(p.read_bytes()).digest(): name
                       for name, p in private.items()}
    headers = sorted(p for p in include_root.rglob("*") if p.is_file())
    roots = {p.name for p in include_root.iterdir() if p.is_dir()}
    for header in headers:
        name = header.relative_to(include_root).as_posix()
        content = header.read_text(errors="replace")
        if name in private:
            offenders.append(f"{name} is installed, but it is a private header "
                             f"({private[name].relative_to(source)})")
        elif (copied := private_digests.get(hashlib.sha256(header.read_bytes()).digest())):
            offenders.append(f"{name} is installed, and it is a copy of the private header "
                             f"{copied}")
        for included in INCLUDE.findall(content):
            root = included.split("/")[0]
            if (root in roots or included in private) and not (include_root / included).is_file():
                offenders.append(f"{name} includes \"{included}\", which is not installed")
        for number, line in enumerate(code_of(content).splitlines(), 1):
            for found in FORBIDDEN.findall(line):
                offenders.append(f"{name}:{number} declares {found}")
    return len(headers)


def check_exports(lib_root, nm, offenders):
    libraries = sorted(p for p in lib_root.rglob("*.so*") if p.is_file())
    for library in libraries:
        listing = run([nm, "-D", "--defined-only", "-C", library])
        for line in listing.splitlines():
            # "<address> <type> <demangled name>"
            symbol = line.split(" ", 2)[-1]
            if FORBIDDEN.search(symbol):
                offenders.append(f"{library.name} exports {symbol}")
    return len(libraries)


def check_needed(lib_root, readelf, offenders):
    for name in DEVICE_LIBRARIES:
        path = lib_root / f"lib{name}.so"
        if not path.is_file():
            offenders.append(f"lib{name}.so is not installed in {lib_root}")
            continue
        for line in run([readelf, "-d", path]).splitlines():
            if "(NEEDED)" in line and "libzip" in line:
                offenders.append(f"lib{name}.so needs {line.split('[')[-1].rstrip(']')}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True, type=Path)
    parser.add_argument("--source", required=True, type=Path)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--readelf", required=True)
    parser.add_argument("--config", default="", help="the configuration to install, if any")
    parser.add_argument("--keep", action="store_true", help="leave the prefix in place")
    args = parser.parse_args()

    prefix = Path(tempfile.mkdtemp(prefix="aot-install-"))
    try:
        command = [args.cmake, "--install", args.build, "--prefix", prefix]
        if args.config:
            command += ["--config", args.config]
        run(command)
        include_root = prefix / "include" / "aot_boot"
        lib_root = prefix / "lib"
        for folder in (include_root, lib_root):
            if not folder.is_dir():
                sys.exit(f"installed_tree: the install made no {folder.relative_to(prefix)}")

        offenders = []
        headers = check_headers(include_root, args.source.resolve(), offenders)
        libraries = check_exports(lib_root, args.nm, offenders)
        check_needed(lib_root, args.readelf, offenders)
    finally:
        if args.keep:
            print(f"installed_tree: the install is kept in {prefix}")
        else:
            shutil.rmtree(prefix)

    if offenders:
        print(f"installed_tree: {len(offenders)} offender(s) in the installed tree:",
              file=sys.stderr)
        for offender in offenders:
            print(f"  {offender}", file=sys.stderr)
        return 1
    print(f"installed_tree: {headers} headers and {libraries} libraries installed; no private "
          f"header, no test seam or private key, no libzip")
    return 0


if __name__ == "__main__":
    sys.exit(main())
