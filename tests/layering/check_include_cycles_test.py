#!/usr/bin/env python3
"""Tests of scripts/check-include-cycles.py on small trees made in a temporary folder."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-include-cycles.py")


class CheckIncludeCycles(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory(prefix="kx-cycles-") as root:
            for rel, text in files.items():
                path = os.path.join(root, "BrindleApp", rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            p = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
            return p.returncode, p.stdout + p.stderr

    def test_two_libraries_including_each_other_fail_naming_the_lines(self):
        code, out = self.run_check({
            "low/A.h": '#pragma once\n#include "BrindleApp/high/B.h"\n',
            "high/B.cpp": '#include <QString>\n  #  include "BrindleApp/low/A.h"\n',
        })
        self.assertEqual(code, 1, out)
        self.assertIn("high, low", out)
        self.assertIn('BrindleApp/low/A.h:2: #include "BrindleApp/high/B.h"', out)
        self.assertIn('BrindleApp/high/B.cpp:2: #  include "BrindleApp/low/A.h"', out)

    def test_layered_libraries_pass(self):
        code, out = self.run_check({
            "low/A.h": '#pragma once\n#include "BrindleApp/low/A2.h"\n',
            "low/A2.h": '#pragma once\n#include "BrindleApp/low/A.h"\n',
            "high/B.cpp": '#include "BrindleApp/low/A.h"\n#include "BrindleApp/high/runner/R.h"\n',
            "high/runner/R.h": '#pragma once\n#include "BrindleApp/low/A2.h"\n// #include "BrindleApp/high/B.h"\n',
        })
        self.assertEqual(code, 0, out)

    def test_a_subfolder_is_a_library_of_its_own(self):
        code, out = self.run_check({
            "high/B.h": '#pragma once\n#include "BrindleApp/high/runner/R.h"\n',
            "high/runner/R.cpp": '#include "BrindleApp/high/B.h"\n',
        })
        self.assertEqual(code, 1, out)
        self.assertIn("high, high/runner", out)


if __name__ == "__main__":
    unittest.main()
