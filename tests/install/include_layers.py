#!/usr/bin/env python3
"""Checks that every library includes only headers it may use.

Reads each project include ("core/File.h", <engine/Task.h>, "CommandLine.h") of the platform
libraries, the boot layer and the tools, finds the header it names, and fails when a library
includes a header of a layer above it, or a private header (one beside another library's
sources, not under its include/ folder). Tests, benches, fuzz targets and samples may include
anything and are not read.

  include_layers.py SOURCE_DIR            # check; exit 1 naming each offending include
  include_layers.py SOURCE_DIR --graph    # also print library -> libraries it includes
"""

import argparse
import re
import sys
from collections import defaultdict
from pathlib import Path

# What each layer may include besides itself. A platform library missing here fails the check,
# so a new one gets its place in the order before it is used.
PLATFORM_DEPS = {
    "core": set(),
    "storage": {"core"},
    "engine": {"core", "storage"},
    "runtime": {"core", "storage", "engine"},
    "net": {"core", "storage", "engine", "runtime"},
    "java": {"core"},
}
BOOT = "boot"
# The update component: above the boot layer, whose resets it calls; "update/..." is rooted at
# its include/.
UPDATE = "update"
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc", ".inl"}
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


class Header:
    def __init__(self, owner, private):
        self.owner = owner  # "engine", "boot", "tools/pack"
        self.private = private


class Unresolved(Exception):
    pass


class Tree:
    """The project's libraries, their files, and where each include root leads."""

    def __init__(self, source):
        self.source = source
        self.folders = {}  # library -> its folder
        self.roots = {}  # first include component -> library
        platform = source / "platform"
        for folder in sorted(p for p in platform.iterdir() if (p / "CMakeLists.txt").is_file()):
            if folder.name not in PLATFORM_DEPS:
                raise SystemExit(f"include_layers: platform/{folder.name} has no place in the "
                                 f"layer order; add it to PLATFORM_DEPS in {Path(__file__).name}")
        for name in PLATFORM_DEPS:  # lowest layer first
            if (platform / name / "CMakeLists.txt").is_file():
                self.folders[name] = platform / name
                self.roots[name] = name
        # The boot layer: includes rooted at src/ ("AOTBootstrap/...", "LogLib/...").
        self.folders[BOOT] = source / "src"
        for folder in sorted(p for p in (source / "src").iterdir() if p.is_dir()):
            self.roots[folder.name] = BOOT
        self.folders[UPDATE] = source / "update"
        for root in sorted(p for p in (source / "update" / "include").iterdir() if p.is_dir()):
            self.roots[root.name] = UPDATE
        # Each tool folder is a library on top; "pipeline/..." is rooted at its include/.
        self.tools = sorted(p for p in (source / "tools").iterdir()
                            if (p / "CMakeLists.txt").is_file())
        for folder in self.tools:
            name = f"tools/{folder.name}"
            self.folders[name] = folder
            if (folder / "include").is_dir():
                for root in sorted(p for p in (folder / "include").iterdir() if p.is_dir()):
                    self.roots[root.name] = name

    def files(self, library):
        return sorted(p for p in self.folders[library].rglob("*") if p.suffix in SOURCE_SUFFIXES)

    def owner_of(self, path):
        return next(name for name, folder in self.folders.items() if folder in path.parents)

    def resolve(self, including, text, quoted):
        """The Header that `text` names from file `including`; None for a header that is not
        the project's (a system or third-party one). Raises Unresolved for a quoted include
        rooted at a library that has no such header."""
        parts = text.split("/")
        if len(parts) == 1:
            # A tool's own header, or one a neighbouring tool folder puts on the include path.
            if quoted and (including.parent / text).is_file():
                return Header(self.owner_of(including), False)
            for folder in self.tools if quoted else []:
                if (folder / text).is_file():
                    return Header(f"tools/{folder.name}", False)
            return None
        owner = self.roots.get(parts[0])
        if owner is None:
            return None
        rest = "/".join(parts[1:])
        if owner in PLATFORM_DEPS:
            folder = self.folders[owner]
            if (folder / "include" / owner / rest).is_file():
                return Header(owner, False)
            if (folder / rest).is_file():
                return Header(owner, True)
        elif owner == BOOT:
            if (self.folders[BOOT] / text).is_file():
                return Header(BOOT, False)
        elif (self.folders[owner] / "include" / text).is_file():
            return Header(owner, False)
        # <net/if.h> is the system's; "net/if.h" would be a header of ours that is not there.
        if quoted:
            raise Unresolved(owner)
        return None


def allowed(library, dependency):
    if library == dependency:
        return True
    if library in PLATFORM_DEPS:
        return dependency in PLATFORM_DEPS[library]
    if library == BOOT:
        return dependency in PLATFORM_DEPS
    if library == UPDATE:
        return dependency in PLATFORM_DEPS or dependency == BOOT
    return True  # tools sit on top of everything


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", type=Path, help="the project's source folder")
    parser.add_argument("--graph", action="store_true",
                        help="print each library and the libraries it includes (with the count of "
                             "include lines)")
    args = parser.parse_args()
    tree = Tree(args.source.resolve())

    graph = defaultdict(lambda: defaultdict(int))
    offences = []
    files = 0
    for library in tree.folders:
        graph[library]
        for path in tree.files(library):
            files += 1
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                text = match.group(1) or match.group(2)
                where = f"{path.relative_to(tree.source)}:{number}"
                try:
                    header = tree.resolve(path, text, quoted=match.group(1) is not None)
                except Unresolved as e:
                    offences.append(f"{where}: \"{text}\" names no header of {e}")
                    continue
                if header is None:
                    continue
                if header.owner != library:
                    graph[library][header.owner] += 1
                if not allowed(library, header.owner):
                    offences.append(f"{where}: {library} includes \"{text}\" of {header.owner}, "
                                    f"a layer it may not use")
                elif header.private and header.owner != library:
                    offences.append(f"{where}: {library} includes \"{text}\", a private header "
                                    f"of {header.owner}")

    if args.graph:
        width = max(len(name) for name in graph)
        for library, deps in graph.items():
            listed = ", ".join(f"{dep} ({count})" for dep, count in sorted(deps.items()))
            print(f"{library:<{width}} -> {listed or '(nothing)'}")
    if offences:
        print(f"include_layers: {len(offences)} include(s) break the layering:", file=sys.stderr)
        for offence in offences:
            print(f"  {offence}", file=sys.stderr)
        return 1
    print(f"include_layers: {files} files of {len(tree.folders)} libraries include only what "
          f"their layer may use")
    return 0


if __name__ == "__main__":
    sys.exit(main())
