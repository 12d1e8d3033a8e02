#!/usr/bin/env python3
"""Checks the string tables against the texts the code shows.

Every user-visible text is written in the code as ru("Русский текст {0}", value) or
ruLabel("Русский текст"). The English tables are fragments, one per module, in
AppLocalization/strings/en/<Module>.strings, joined into one table at build time. This check fails
when
  * a Russian text used in the code has no English entry,
  * an English (or Russian) entry is used by no source text (an orphan, often a key that no
    longer matches the code letter for letter),
  * the same key appears twice across the fragments of one language,
  * a fragment does not follow the table format, or
  * an English text uses a placeholder {n} its Russian key does not have, or
  * a text names a key of the Mac keyboard (⌘, ⌥, ⇧, ⌃, Cmd, Option, Command): the application runs
    on Linux desktops, where the keys are Ctrl, Alt, Shift and Enter.

Sources scanned: every C++ file of the repository except tests/, hidden folders and build
folders (any folder holding a CMakeCache.txt, or named build*). Comments are skipped; adjacent
string literals are joined and C++ escapes decoded, exactly as the compiler builds the key.

Usage: check-strings.py [--root REPO]
"""

import argparse
import os
import re
import sys
from collections import defaultdict

CPP_SUFFIXES = (".cpp", ".cc", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".ipp", ".inl")
MARKERS = ("ru", "ruLabel")
STRING_PREFIXES = ("u8R", "uR", "UR", "LR", "R", "u8", "u", "U", "L")
CYRILLIC = re.compile("[\u0400-\u04FF]")
PLACEHOLDER = re.compile(r"\{(\d+)\}")
MAC_KEYS = re.compile(r"[⌘⌥⇧⌃]|\b(?:Cmd|Option|Command)\s*[-+]|\b(?:Cmd|Command|Option) key\b|клавиш[аеиу]? (?:Cmd|Command|Option)")


class Problem(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# C++ sources


class Token:
    __slots__ = ("kind", "text", "value", "line")

    def __init__(self, kind, text, line, value=None):
        self.kind = kind  # "id", "str", "punct", "num", "char"
        self.text = text
        self.line = line
        self.value = value  # decoded bytes of a string literal


SIMPLE_ESCAPES = {
    "n": b"\n", "t": b"\t", "r": b"\r", "a": b"\a", "b": b"\b", "f": b"\f", "v": b"\v",
    "\\": b"\\", "'": b"'", '"': b'"', "?": b"?",
}


def decode_cpp_literal(body, where):
    """The bytes of an ordinary (UTF-8) string literal body, escapes resolved."""
    out = bytearray()
    i = 0
    n = len(body)
    while i < n:
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        i += 1
        if i >= n:
            raise Problem(f"{where}: backslash at the end of a string literal")
        e = body[i]
        if e in SIMPLE_ESCAPES:
            out += SIMPLE_ESCAPES[e]
            i += 1
        elif e in "01234567":
            j = i
            while j < n and j < i + 3 and body[j] in "01234567":
                j += 1
            out.append(int(body[i:j], 8) & 0xFF)
            i = j
        elif e == "x":
            j = i + 1
            while j < n and body[j] in "0123456789abcdefABCDEF":
                j += 1
            if j == i + 1:
                raise Problem(f"{where}: \\x without hex digits")
            out.append(int(body[i + 1:j], 16) & 0xFF)
            i = j
        elif e in "uU":
            width = 4 if e == "u" else 8
            digits = body[i + 1:i + 1 + width]
            if len(digits) != width or not all(d in "0123456789abcdefABCDEF" for d in digits):
                raise Problem(f"{where}: \\{e} needs {width} hex digits")
            out += chr(int(digits, 16)).encode("utf-8", "surrogatepass")
            i += 1 + width
        else:
            raise Problem(f"{where}: unknown escape \\{e}")
    return bytes(out)


def tokenize(text, path):
    """C++ tokens with comments dropped; string literals carry their decoded bytes."""
    tokens = []
    i = 0
    n = len(text)
    line = 1
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c in " \t\r\f\v":
            i += 1
        elif c == "\\" and i + 1 < n and text[i + 1] == "\n":  # line splice
            line += 1
            i += 2
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            if end < 0:
                end = n
            line += text.count("\n", i, end)
            i = end + 2
        elif c.isalpha() or c == "_" or ord(c) > 127:
            j = i
            while j < n and (text[j].isalnum() or text[j] == "_" or ord(text[j]) > 127):
                j += 1
            word = text[i:j]
            if j < n and text[j] == '"' and word in STRING_PREFIXES:
                stop = read_string(text, i, j, word, line, tokens, path)
                line += text.count("\n", i, stop)
                i = stop
            elif j < n and text[j] == "'" and word in ("u8", "u", "U", "L"):
                i = read_char(text, j)
                tokens.append(Token("char", text[j:i], line))
            else:
                tokens.append(Token("id", word, line))
                i = j
        elif c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            j = i + 1
            while j < n:
                d = text[j]
                if d.isalnum() or d in "._":
                    j += 1
                elif d == "'" and j + 1 < n and text[j + 1].isalnum():  # digit separator
                    j += 1
                elif d in "+-" and text[j - 1] in "eEpP":
                    j += 1
                else:
                    break
            tokens.append(Token("num", text[i:j], line))
            i = j
        elif c == '"':
            stop = read_string(text, i, i, "", line, tokens, path)
            line += text.count("\n", i, stop)
            i = stop
        elif c == "'":
            j = read_char(text, i)
            tokens.append(Token("char", text[i:j], line))
            i = j
        else:
            for p in ("->", "::"):
                if text.startswith(p, i):
                    tokens.append(Token("punct", p, line))
                    i += 2
                    break
            else:
                tokens.append(Token("punct", c, line))
                i += 1
    return tokens


def read_char(text, i):
    j = i + 1
    while j < len(text) and text[j] != "'" and text[j] != "\n":
        j += 2 if text[j] == "\\" else 1
    return j + 1


def read_string(text, start, quote, prefix, line, tokens, path):
    """Reads the literal whose opening quote is at `quote`; appends a str token; returns the end."""
    where = f"{path}:{line}"
    n = len(text)
    if prefix.endswith("R"):
        open_paren = text.find("(", quote + 1)
        if open_paren < 0:
            raise Problem(f"{where}: raw string without (")
        delimiter = text[quote + 1:open_paren]
        closing = ")" + delimiter + '"'
        end = text.find(closing, open_paren + 1)
        if end < 0:
            raise Problem(f"{where}: raw string not closed")
        body = text[open_paren + 1:end]
        stop = end + len(closing)
        value = body.encode("utf-8")
    else:
        j = quote + 1
        while j < n and text[j] != '"':
            if text[j] == "\n":
                raise Problem(f"{where}: string literal not closed on its line")
            j += 2 if text[j] == "\\" else 1
        if j >= n:
            raise Problem(f"{where}: string literal not closed")
        body = text[quote + 1:j]
        stop = j + 1
        value = decode_cpp_literal(body, where)
    # A user-defined literal suffix ("..."_s) belongs to the token.
    while stop < n and (text[stop].isalnum() or text[stop] == "_"):
        stop += 1
    tok = Token("str", text[start:stop], line, value)
    tok.kind = "str" if prefix in ("", "u8", "R", "u8R") else "widestr"
    tokens.append(tok)
    return stop


def scan_sources(root):
    """Returns ({key: [(path, line, marker)]}, [warnings], [errors], [placeholder mismatches])."""
    uses = defaultdict(list)
    warnings = []
    errors = []
    mismatches = []
    for path in source_files(root):
        rel = os.path.relpath(path, root)
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except UnicodeDecodeError as e:
            errors.append(f"{rel}: not valid UTF-8 ({e.reason} at byte {e.start})")
            continue
        if "ru" not in text:
            continue
        try:
            tokens = tokenize(text, rel)
        except Problem as e:
            errors.append(str(e))
            continue
        for k, tok in enumerate(tokens):
            if tok.kind != "id" or tok.text not in MARKERS:
                continue
            if k + 1 >= len(tokens) or tokens[k + 1].text != "(":
                continue
            prev = tokens[k - 1] if k > 0 else None
            if prev is not None and prev.text in (".", "->"):
                continue  # a member that happens to be called ru
            m = k + 2
            pieces = []
            while m < len(tokens) and tokens[m].kind in ("str", "widestr"):
                pieces.append(tokens[m])
                m += 1
            if not pieces:
                # A declaration (`LocalizedMessage ru(const char (&key)[N], ...)`) has a type
                # before it; a call with a non-literal first argument cannot be checked.
                is_declaration = prev is not None and (prev.kind == "id" and prev.text not in
                                                       ("return", "co_return", "co_yield", "case", "else")
                                                       or prev.text in (">", "*", "&"))
                if not is_declaration:
                    warnings.append(f"{rel}:{tok.line}: {tok.text}(...) without a string literal key "
                                    "cannot be checked; write the Russian text as a literal")
                continue
            if any(p.kind == "widestr" for p in pieces):
                errors.append(f"{rel}:{tok.line}: {tok.text}() key must be a plain UTF-8 literal")
                continue
            if m >= len(tokens) or tokens[m].text not in (",", ")"):
                warnings.append(f"{rel}:{tok.line}: {tok.text}() key continues with something other than "
                                "string literals; only the literal part is checked")
            raw = b"".join(p.value for p in pieces)
            try:
                key = raw.decode("utf-8")
            except UnicodeDecodeError:
                errors.append(f"{rel}:{tok.line}: {tok.text}() key is not valid UTF-8")
                continue
            uses[key].append((rel, tok.line, tok.text))
            if tok.text == "ru" and m < len(tokens):
                count = count_arguments(tokens, m)
                named = sorted({int(x) for x in PLACEHOLDER.findall(key)})
                if count is not None and named != list(range(count)):
                    shown = ", ".join("{%d}" % x for x in named) or "no placeholder"
                    mismatches.append(f"{rel}:{tok.line}: ru({quote(key)}, ...) passes {count} value(s) but its text "
                                  f"has {shown}; number the placeholders {{0}}..{{{count - 1}}} in order of the "
                                  "values" if count else
                                  f"{rel}:{tok.line}: ru({quote(key)}) passes no values, so {shown} would show "
                                  "literally")
    return uses, warnings, errors, mismatches


def count_arguments(tokens, m):
    """The number of values after the key, tokens[m] being the "," or ")" that follows it;
    None when the argument list cannot be read with certainty."""
    if tokens[m].text == ")":
        return 0
    depth = 0
    angle = 0
    count = 1
    for t in tokens[m + 1:]:
        x = t.text if t.kind == "punct" else None
        if x in ("(", "[", "{"):
            depth += 1
        elif x in (")", "]", "}"):
            if depth == 0:
                return count if angle == 0 else None
            depth -= 1
        elif x == "<" and depth == 0:
            angle += 1  # a template argument list, as in static_cast<qint64>(n)
        elif x == ">" and depth == 0 and angle > 0:
            angle -= 1
        elif x == "," and depth == 0 and angle == 0:
            count += 1
        elif x == ";":
            return None
    return None


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        keep = []
        for d in sorted(dirnames):
            full = os.path.join(dirpath, d)
            if d.startswith("."):
                continue
            if rel == "." and (d == "tests" or d.startswith("build")):
                continue
            if os.path.exists(os.path.join(full, "CMakeCache.txt")):
                continue
            keep.append(d)
        dirnames[:] = keep
        for name in sorted(filenames):
            if name.endswith(CPP_SUFFIXES):
                yield os.path.join(dirpath, name)


# ---------------------------------------------------------------------------------------------
# String tables (the same grammar as AppLocalization/StringsTable.cpp)

TABLE_ESCAPES = {'"': '"', "\\": "\\", "n": "\n", "t": "\t", "r": "\r"}


def parse_table(text, where):
    """[(key, value, line)] of a fragment; raises Problem at the first fault."""
    entries = []
    i = 0
    n = len(text)
    line = 1
    if text.startswith("\ufeff"):
        i = 1

    def fail(reason, at_line=None):
        raise Problem(f"{where}:{at_line or line}: {reason}")

    def skip():
        nonlocal i, line
        while i < n:
            c = text[i]
            if c == "\n":
                line += 1
                i += 1
            elif c in " \t\r\f\v":
                i += 1
            elif text.startswith("//", i):
                while i < n and text[i] != "\n":
                    i += 1
            elif text.startswith("/*", i):
                end = text.find("*/", i + 2)
                if end < 0:
                    fail("comment is not closed")
                line += text.count("\n", i, end)
                i = end + 2
            else:
                break

    def quoted():
        nonlocal i, line
        if i >= n or text[i] != '"':
            fail("expected a double-quoted text")
        start_line = line
        i += 1
        out = []
        while True:
            if i >= n:
                fail("text is not closed by a double quote", start_line)
            c = text[i]
            i += 1
            if c == '"':
                return "".join(out)
            if c == "\n":
                line += 1
            if c != "\\":
                out.append(c)
                continue
            if i >= n:
                fail("backslash at the end of the file")
            e = text[i]
            i += 1
            if e in TABLE_ESCAPES:
                out.append(TABLE_ESCAPES[e])
            elif e in "uU":
                digits = text[i:i + 4]
                if len(digits) != 4 or not all(d in "0123456789abcdefABCDEF" for d in digits):
                    fail("\\U needs four hex digits")
                out.append(chr(int(digits, 16)))
                i += 4
            else:
                fail(f"unknown escape \\{e} (use \\\" \\\\ \\n \\t \\r or \\Uxxxx)")

    while True:
        skip()
        if i >= n:
            return entries
        entry_line = line
        key = quoted()
        skip()
        if i >= n or text[i] != "=":
            fail("expected = after the key")
        i += 1
        skip()
        value = quoted()
        skip()
        if i >= n or text[i] != ";":
            fail("expected ; after the value")
        i += 1
        entries.append((key, value, entry_line))


def read_tables(root, language):
    """({key: [(path, line, value)]}, [errors]) over the fragments of one language."""
    folder = os.path.join(root, "AppLocalization", "strings", language)
    table = defaultdict(list)
    errors = []
    if not os.path.isdir(folder):
        return table, errors
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        rel = os.path.relpath(path, root)
        if not name.endswith(".strings"):
            if os.path.isfile(path):
                errors.append(f"{rel}: not a .strings fragment; the build ignores it")
            continue
        try:
            with open(path, "rb") as f:
                text = f.read().decode("utf-8")
        except UnicodeDecodeError as e:
            errors.append(f"{rel}: not valid UTF-8 ({e.reason} at byte {e.start})")
            continue
        try:
            for key, value, line in parse_table(text, rel):
                table[key].append((rel, line, value))
        except Problem as e:
            errors.append(str(e))
    return table, errors


# ---------------------------------------------------------------------------------------------


def quote(text):
    return '"' + (text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
                  .replace("\t", "\\t").replace("\r", "\\r")) + '"'


def check(root):
    """Prints the report; returns the number of problems."""
    uses, warnings, source_errors, mismatches = scan_sources(root)
    english, english_errors = read_tables(root, "en")
    russian, russian_errors = read_tables(root, "ru")
    sections = []

    format_errors = source_errors + english_errors + russian_errors
    if format_errors:
        sections.append(("Files that could not be read (fix the syntax first):", format_errors))
    if mismatches:
        sections.append(("Texts whose placeholders do not match the values passed (a value would be lost or "
                         "{n} shown literally):", mismatches))

    duplicates = []
    for language, table in (("English", english), ("Russian", russian)):
        for key in sorted(table):
            places = table[key]
            if len(places) > 1:
                where = ", ".join(f"{p}:{l}" for p, l, _ in places)
                duplicates.append(f"{language} key {quote(key)} is defined {len(places)} times: {where}")
    if duplicates:
        sections.append(("Duplicate keys (keep one entry; agree with the other fragment's owner):", duplicates))

    missing = []
    # Ordered by where the text is first used, so each engineer finds their files together.
    for key in sorted(uses, key=lambda k: (uses[k][0][0], uses[k][0][1], k)):
        if key in english or not CYRILLIC.search(key):
            continue
        where = ", ".join(f"{p}:{l}" for p, l, _ in uses[key])
        missing.append(f"{where}\n      {quote(key)} = {quote('')};")
    if missing:
        sections.append(("Russian texts without an English entry (add the line to your module's "
                         "AppLocalization/strings/en/<Module>.strings and write the English text):", missing))

    orphans = []
    for language, table in (("English", english), ("Russian", russian)):
        for key in sorted(table):
            if key not in uses:
                path, line, _ = table[key][0]
                hint = ""
                near = [k for k in uses if k.strip() == key.strip() or k.lower() == key.lower()]
                if near:
                    hint = f"  (the code has {quote(near[0])})"
                orphans.append(f"{path}:{line}: {language} entry {quote(key)} is used by no source text{hint}")
    if orphans:
        sections.append(("Orphaned entries (remove them, or make the key match the code letter for letter, "
                         "placeholders, punctuation and trailing newlines included):", orphans))

    placeholders = []
    for key in sorted(english):
        allowed = set(PLACEHOLDER.findall(key))
        for path, line, value in english[key]:
            extra = sorted(set(PLACEHOLDER.findall(value)) - allowed, key=int)
            if extra:
                names = ", ".join("{" + e + "}" for e in extra)
                placeholders.append(f"{path}:{line}: English text uses {names} that the key "
                                    f"{quote(key)} does not have")
    if placeholders:
        sections.append(("Placeholders that would show literally:", placeholders))

    mac = []
    for key in sorted(uses):
        if MAC_KEYS.search(key):
            path, line, _ = uses[key][0]
            mac.append(f"{path}:{line}: {quote(key)}")
    for key in sorted(english):
        for path, line, value in english[key]:
            if MAC_KEYS.search(value):
                mac.append(f"{path}:{line}: English text {quote(value)}")
    if mac:
        sections.append(("Texts that name keys of the Mac keyboard (say Ctrl, Alt, Shift or Enter, or name no key):",
                         mac))

    for w in warnings:
        print(f"warning: {w}", file=sys.stderr)
    count = sum(len(items) for _, items in sections)
    if count == 0:
        print(f"String tables OK: {len(uses)} source texts, {sum(len(v) for v in english.values())} English "
              f"and {sum(len(v) for v in russian.values())} Russian entries.")
        return 0
    print(f"String table check failed: {count} problem(s).\n")
    for title, items in sections:
        print(title)
        for item in items:
            print(f"  {item}")
        print()
    return count


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", default=os.path.dirname(here), help="repository root")
    args = parser.parse_args()
    return 1 if check(os.path.abspath(args.root)) else 0


if __name__ == "__main__":
    sys.exit(main())
