#!/usr/bin/env python3
"""Tests of scripts/check-strings.py on small repository trees made in a temporary folder."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-strings.py")


class CheckStrings(unittest.TestCase):
    def tree(self, files):
        root = tempfile.mkdtemp(prefix="kx-strings-")
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(text))
        return root

    def run_check(self, files):
        root = self.tree(files)
        p = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
        return p.returncode, p.stdout + p.stderr

    def test_matching_tables_pass_with_joined_literals_escapes_and_comments(self):
        code, out = self.run_check({
            "Mod/A.cpp": r'''
                // ru("В комментарии") is not a use
                /* ruLabel("И это") тоже */
                auto a = ru("Скачано {0} из {1}", x, y);
                auto b = ru("Строка "
                            "с \"кавычками\"\n");
                auto c = ruLabel("\xD0\x9F\320\260\u043f\u043A\u0430");
                auto d = ru(R"(Сырой "текст")");
                auto e = ru("{0} ({1})", x, y);   // no Russian letters: needs no entry
                int n = 1'000; char q = '"';
                auto f = obj.ru("Член объекта");
            ''',
            "AppLocalization/strings/en/Mod.strings": r'''
                /* Mod */
                "Скачано {0} из {1}" = "{1} of {0} downloaded";
                "Строка с \"кавычками\"\n" = "A \"quoted\" line\n";  // trailing comment
                "Папка" = "Folder";
                "Сырой \"текст\"" = "Raw \"text\"";
            ''',
        })
        self.assertEqual(code, 0, out)

    def test_mac_key_names_fail_in_keys_and_in_english_texts(self):
        cases = [
            ("Завершите программу (⌘Q).", "Quit the program.", "⌘Q"),
            ("Завершите программу.", "Quit the program (Cmd+Q).", "Cmd+Q"),
            ("Нажмите Option-клик.", "Option-click.", "Option-"),
            ("Выделите с ⇧.", "Select with Shift.", "⇧"),
        ]
        for russian, english, named in cases:
            with self.subTest(named):
                code, out = self.run_check({
                    "Mod/A.cpp": 'auto a = ru("%s");\n' % russian,
                    "AppLocalization/strings/en/Mod.strings": '"%s" = "%s";\n' % (russian, english),
                })
                self.assertEqual(code, 1, out)
                self.assertIn("Mac keyboard", out)
        code, out = self.run_check({
            "Mod/A.cpp": 'auto a = ru("Нажмите Ctrl+Q или Enter; опции в настройках.");\n',
            "AppLocalization/strings/en/Mod.strings":
                '"Нажмите Ctrl+Q или Enter; опции в настройках." = "Press Ctrl+Q or Enter; options are in the settings.";\n',
        })
        self.assertEqual(code, 0, out)

    def test_missing_entry_names_the_use_and_the_line_to_add(self):
        code, out = self.run_check({
            "Mod/A.cpp": 'int x;\nauto a = ru("Нет перевода: {0}", e);\n',
            "AppLocalization/strings/en/Mod.strings": "",
        })
        self.assertEqual(code, 1)
        self.assertIn("Mod/A.cpp:2", out)
        self.assertIn('"Нет перевода: {0}" = "";', out)

    def test_orphan_duplicate_syntax_and_placeholder_faults_are_reported(self):
        code, out = self.run_check({
            "Mod/A.cpp": 'auto a = ru("Один {0}", 1); auto b = ru("Два");',
            "AppLocalization/strings/en/A.strings": '"Один {0}" = "One {1}";\n"Два" = "Two";\n"Старый" = "Old";\n',
            "AppLocalization/strings/en/B.strings": '\n"Два" = "Two again";\n',
            "AppLocalization/strings/en/C.strings": '"Три" = "Three"\n',
        })
        self.assertEqual(code, 1)
        self.assertIn('AppLocalization/strings/en/A.strings:3: English entry "Старый" is used by no source text', out)
        self.assertIn("AppLocalization/strings/en/A.strings:2, AppLocalization/strings/en/B.strings:2", out)
        self.assertIn("AppLocalization/strings/en/C.strings:2: expected ; after the value", out)
        self.assertIn("uses {1} that the key", out)

    def test_tests_and_build_folders_are_not_scanned(self):
        code, out = self.run_check({
            "tests/Mod/ATest.cpp": 'ru("Только в тесте");',
            "build-x/gen.cpp": 'ru("Сгенерировано");',
            "out/CMakeCache.txt": "",
            "out/moc.cpp": 'ru("Из сборки");',
            "Mod/A.cpp": "int a;",
        })
        self.assertEqual(code, 0, out)

    def test_placeholders_must_match_the_values_passed(self):
        code, out = self.run_check({
            "Mod/A.cpp": """
                auto a = ru("Файл {0}");
                auto b = ru("Файл {0} и {2}", x, y);
                auto c = ru("Хорошо {0} {1}", static_cast<qint64>(n), f(a, b));
                auto d = ru("Тоже хорошо {1} {0}", std::max<int>(1, 2), QString("x,y"));
            """,
            "AppLocalization/strings/en/A.strings": (
                '"Файл {0}" = "File {0}";\n"Файл {0} и {2}" = "File";\n'
                '"Хорошо {0} {1}" = "Good";\n"Тоже хорошо {1} {0}" = "Also good";\n'),
        })
        self.assertEqual(code, 1)
        self.assertIn('Mod/A.cpp:2: ru("Файл {0}") passes no values', out)
        self.assertIn("Mod/A.cpp:3:", out)
        self.assertNotIn("Mod/A.cpp:4:", out)
        self.assertNotIn("Mod/A.cpp:5:", out)

    def test_unknown_table_escape_is_a_fault(self):
        code, out = self.run_check({
            "Mod/A.cpp": 'ru("Ключ");',
            "AppLocalization/strings/en/A.strings": '"Ключ" = "Key\\q";\n',
        })
        self.assertEqual(code, 1)
        self.assertIn("unknown escape \\q", out)


if __name__ == "__main__":
    unittest.main()
