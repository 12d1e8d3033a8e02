#!/usr/bin/env python3
"""Tests of scripts/check-unity-batches.py on small build folders made in a temporary folder."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-unity-batches.py")


class CheckUnityBatches(unittest.TestCase):
    def run_check(self, batches, sources):
        """batches: [[file name, ...], ...] of one target; sources: {file name: text}."""
        with tempfile.TemporaryDirectory(prefix="kx-unity-") as root:
            for name, text in sources.items():
                with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                    f.write(text)
            unity = os.path.join(root, "build", "lib", "CMakeFiles", "lib.dir", "Unity")
            os.makedirs(unity)
            for n, names in enumerate(batches):
                with open(os.path.join(unity, f"unity_{n}_cxx.cxx"), "w", encoding="utf-8") as f:
                    f.writelines(f'/* generated */\n#include "{os.path.join(root, name)}"\n' for name in names)
            p = subprocess.run([sys.executable, SCRIPT, os.path.join(root, "build")], capture_output=True, text=True)
            return p.returncode, p.stdout + p.stderr

    FOLDED_VIEW = "namespace {\n\nQString folded(QStringView text)\n{\n    return text.toString();\n}\n\n} // namespace\n"
    FOLDED_STATIC = "#include <QString>\n\nstatic QString folded(const QString &text,\n                      bool upper)\n{\n    return text;\n}\n"

    def test_overloads_of_one_helper_name_in_one_batch_fail_naming_both_files(self):
        code, out = self.run_check([["A.cpp", "B.cpp"]], {"A.cpp": self.FOLDED_VIEW, "B.cpp": self.FOLDED_STATIC})
        self.assertEqual(code, 1, out)
        self.assertIn("helper folded is defined by", out)
        self.assertIn("A.cpp", out)
        self.assertIn("B.cpp", out)

    def test_batches_apart_declarations_members_and_named_namespaces_pass(self):
        code, out = self.run_check([["A.cpp", "C.cpp"], ["B.cpp"]], {
            "A.cpp": self.FOLDED_VIEW,
            "B.cpp": self.FOLDED_STATIC,
            # a declaration, a member function, a helper of a named namespace, a string and a comment
            "C.cpp": ("QString folded(QStringView text);\n"
                      "QString Folder::folded(QStringView text) const\n{\n    return {};\n}\n"
                      "namespace tools {\nQString folded(const QString &s)\n{\n    return s;\n}\n}\n"
                      'const char *text = "static QString folded(int x) {";\n'
                      "// static QString folded(int x) {\n"),
        })
        self.assertEqual(code, 0, out)

    def test_a_folder_without_batches_is_an_error(self):
        with tempfile.TemporaryDirectory(prefix="kx-unity-") as root:
            p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        self.assertEqual(p.returncode, 2)


if __name__ == "__main__":
    unittest.main()
