#!/usr/bin/env python3
"""Tests of scripts/check-test-names.py on small test folders made in a temporary folder."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-test-names.py")


class CheckTestNames(unittest.TestCase):
    def run_check(self, files):
        with tempfile.TemporaryDirectory(prefix="kx-names-") as root:
            for rel, text in files.items():
                path = os.path.join(root, "tests", rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            p = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
            return p.returncode, p.stdout + p.stderr

    def test_names_two_files_of_one_folder_define_differently_are_named(self):
        code, out = self.run_check({
            "a/OneTest.cpp": 'struct Fake { int a; };\nnamespace kx { class Helper { void f() {} }; }\n'
                             'int shared(int a) { return a; }\nclass Fix : public ::testing::Test {};\n'
                             'TEST_F(Fix, A) {}\nQString same() { return {}; }\nconst char *flag = "x";\n'
                             'TEST(Plain, Twice) {}\nnamespace { struct Rig : ::testing::Test {}; }\nTEST_F(Rig, One) {}\n',
            "a/TwoTest.cpp": 'struct Fake { std::string s; };\nnamespace kx { class Helper { void g() {} }; }\n'
                             'int shared(int a) { return a + 1; }\nclass Fix : public ::testing::Test { int z; };\n'
                             'TEST_F(Fix, B) {}\nQString same() { return {}; }\nconst char *flag = "x";\n'
                             'TEST(Plain, Twice) {}\nnamespace { struct Rig : ::testing::Test { int n; }; }\n'
                             'TEST_F(Rig, Two) {}\n',
        })
        self.assertEqual(code, 1, out)
        for line in ("tests/a: the type Fake is defined in OneTest.cpp, TwoTest.cpp",
                     "tests/a: the type kx::Helper is defined in OneTest.cpp, TwoTest.cpp",
                     "tests/a: the function shared is defined in OneTest.cpp, TwoTest.cpp",
                     # Word for word, but not inline: two definitions the linker refuses.
                     "tests/a: the function same is defined in OneTest.cpp, TwoTest.cpp",
                     "tests/a: the variable flag is defined in OneTest.cpp, TwoTest.cpp",
                     "tests/a: the test Plain.Twice is defined in OneTest.cpp, TwoTest.cpp",
                     "tests/a: the test suite Fix is used in OneTest.cpp, TwoTest.cpp with different fixtures",
                     # Each file's own fixture, even in an anonymous namespace.
                     "tests/a: the test suite Rig is used in OneTest.cpp, TwoTest.cpp with different fixtures"):
            self.assertIn(line, out)

    def test_file_local_identical_and_other_folders_names_pass(self):
        code, out = self.run_check({
            "a/OneTest.cpp": 'namespace { struct Fake { int a; }; const char *flag = "a"; }\nstatic int util() { return 1; }\n'
                             'const QString name = "n";\nconstexpr int limit = 3;\nusing Row = int;\n'
                             'inline void PrintTo(const QString &s, std::ostream *os) { *os << "}"; }\n'
                             'TEST(Plain, X) { const char *s = "{"; }\n// struct Fake { double d; };\n',
            "a/TwoTest.cpp": 'namespace { struct Fake { std::string s; }; const char *flag = "b"; }\n'
                             'static int util() { return 2; }\nconst QString name = "m";\nconstexpr int limit = 4;\n'
                             'using Row = double;\n'
                             'inline void PrintTo(const QString &s, std::ostream *os) { *os << "}"; }\n'
                             'void PrintTo(const QStringList &l, std::ostream *os) { *os << "["; }\n'
                             'TEST(Plain, Y) {}\n',
            "b/ThreeTest.cpp": 'struct Fake { char c; };\n',
        })
        self.assertEqual(code, 0, out)
        self.assertEqual(out, "")


if __name__ == "__main__":
    unittest.main()
