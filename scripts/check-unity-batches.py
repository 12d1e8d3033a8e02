#!/usr/bin/env python3
"""Checks that no unity batch of a build holds two files defining a helper function of one name.

A unity build compiles each target's files in batches (CMake writes one unity_<n>_cxx.cxx per
batch, including the batch's .cpp files). Helpers with internal linkage (in an anonymous namespace
or declared static) of two files then share one translation unit. Two helpers of one name and the
same parameters stop the compile, but two of one name with different parameters are overloads of
each other: a call in the second file can silently pick the first file's helper where its own
argument types fit it better. This check reads the .cpp files each batch includes and names every
such helper name defined by two or more of them, so the later file can be listed in
cmake/unity-alone.txt (compiled on its own) or the helper renamed.

The reading is line based, as the code is written here: a definition starts at the first column,
in an anonymous namespace or with "static", and reaches its "{" before any ";".

Usage: check-unity-batches.py BUILD_DIR
Exit status: 0 when no batch shares a name, 1 when one does, 2 when BUILD_DIR has no batches.
"""

import collections
import glob
import os
import re
import sys

DEFINITION = re.compile(
    r"^(static\s+)?(?:(?:inline|constexpr|\[\[nodiscard\]\])\s+)*[\w:<>,\s*&]+?[\s*&](\w+)\s*\(")
NOT_A_DEFINITION = ("#", "return", "if", "for", "while", "switch", "}", "namespace", "using",
                    "template", "class", "struct", "enum", "Q_", "TEST", "EXPECT", "ASSERT")


def strip_comments_and_strings(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"//[^\n]*", "", text)


def internal_helpers(path):
    """The names of the functions with internal linkage that the file defines."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = strip_comments_and_strings(f.read()).split("\n")
    names = set()
    depth = 0
    anonymous = []  # brace depths at which anonymous namespaces were opened
    for i, line in enumerate(lines):
        if re.match(r"^\s*namespace\s*\{", line):
            anonymous.append(depth)
        if line[:1].isalpha() and "(" in line and not line.startswith(NOT_A_DEFINITION):
            m = DEFINITION.match(line)
            if m and (anonymous or m.group(1)):
                head = " ".join(lines[i:i + 8]).split("{")[0]
                if ";" not in head:
                    names.add(m.group(2))
        depth += line.count("{") - line.count("}")
        while anonymous and depth <= anonymous[-1]:
            anonymous.pop()
    return names


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    build = sys.argv[1]
    batches = sorted(glob.glob(os.path.join(build, "**", "Unity", "unity_*_cxx.cxx"), recursive=True))
    if not batches:
        print(f"no unity batches under {build}", file=sys.stderr)
        return 2
    shared = 0
    for batch in batches:
        with open(batch, encoding="utf-8") as f:
            files = re.findall(r'#include "([^"]+\.cpp)"', f.read())
        owners = collections.defaultdict(list)
        for path in files:
            for name in sorted(internal_helpers(path)):
                owners[name].append(path)
        for name, paths in sorted(owners.items()):
            if len(paths) > 1:
                shared += 1
                print(f"{os.path.relpath(batch, build)}: helper {name} is defined by " + ", ".join(paths))
    if shared:
        print(f"{shared} helper name(s) shared within a batch: list the later file in cmake/unity-alone.txt "
              "or rename the helper")
        return 1
    print(f"{len(batches)} batches, no helper name shared within one")
    return 0


if __name__ == "__main__":
    sys.exit(main())
