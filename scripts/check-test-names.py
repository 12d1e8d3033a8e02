#!/usr/bin/env python3
"""The test files of one folder are linked into one program (cmake/KxTargets.cmake): a class or a
function that two of them define under the same name outside an anonymous namespace is one name
with two bodies, and the linker keeps only one of them without a word; a test suite that two of
them give a fixture of their own stops the program when it starts. This names every such clash.

Usage: check-test-names.py [--root DIR] [FOLDER...]   (default: every folder under DIR/tests)
Exit status 1 when a clash is found."""
import argparse
import collections
import os
import re
import sys

TEST_FILE = re.compile(r'(Test|_test)\.cpp$')
TYPE_HEAD = re.compile(r'^(?:template\s*<.*>\s*)?(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+'
                       r'(?:\[\[[^\]]*\]\]\s*)?(\w+)\b[^()]*$', re.S)
NAMESPACE_HEAD = re.compile(r'^(?:inline\s+)?namespace\b\s*([\w:]*)\s*$')
EXTERN_C = re.compile(r'^extern\s+"C(\+\+)?"\s*$')
FUNC_NAME = re.compile(r'([~\w:]+)\s*\($')
SUITE_USE = re.compile(r'\b(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)')
# A variable defined at namespace scope: "Type name = ...;", "Type name{...};", "Type name;".
VARIABLE = re.compile(r'^(?!(?:using|typedef|extern|static|constexpr|template|class|struct|union|enum|namespace|friend|'
                      r'return|Q_\w+)\b)([\w:<>,\s\*&]+?)[\s\*&]+(\w+)\s*(?:\[[^\]]*\])?\s*(?:=.*|\{.*\})?$', re.S)


def strip(text):
    """The code without comments, string and character literals (kept as empty quotes), and
    without preprocessor lines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            i = n if j < 0 else j + 2
            out.append(' ')
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(')' + m.group(1) + '"', i)
                i = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""')
            else:
                out.append(c)
                i += 1
        elif c in '"\'':
            if c == "'" and i > 0 and (text[i - 1].isalnum()):
                # A digit separator (1'000'000).
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            i = j + 1
            out.append(c + c)
        elif c == '#' and (i == 0 or text[text.rfind('\n', 0, i) + 1:i].strip() == ''):
            # A preprocessor line, with its continuations.
            j = i
            while True:
                k = text.find('\n', j)
                if k < 0:
                    j = n
                    break
                if text[k - 1] == '\\':
                    j = k + 1
                    continue
                j = k
                break
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def body(code, i):
    """The block that opens at code[i], spaces folded."""
    depth = 0
    for j in range(i, len(code)):
        if code[j] == '{':
            depth += 1
        elif code[j] == '}':
            depth -= 1
            if depth == 0:
                return ' '.join(code[i:j + 1].split())
    return code[i:]


def definitions(path):
    """(names defined with external linkage, fixture classes, {suite: macro kinds})."""
    with open(path, encoding='utf-8', errors='replace') as f:
        code = strip(f.read())
    names = {}
    suites = collections.defaultdict(set)
    for m in SUITE_USE.finditer(code):
        suites[m.group(2)].add('TEST' if m.group(1) == 'TEST' else 'FIXTURE')
        # Each test is a class of its own, defined once: two files with one test name never link.
        names[('test', m.group(2) + '.' + m.group(3), '')] = (path, False)
    # The scopes open at this point: a namespace path (None inside an anonymous namespace) or
    # False for any other block.
    stack = []
    start = 0
    depth_paren = 0
    for i, c in enumerate(code):
        if c == '(':
            depth_paren += 1
        elif c == ')':
            depth_paren -= 1
        elif c in ';}' and depth_paren == 0:
            if c == '}' and stack:
                stack.pop()
            elif c == ';' and all(isinstance(s, str) for s in stack):
                head = ' '.join(code[start:i].split())
                v = VARIABLE.match(head)
                # A const object (not a pointer to const) is the file's own.
                decl = head.split('=')[0]
                own = (re.match(r'^const\b', decl) and '*' not in decl) or re.search(r'\*\s*const\b', decl)
                if v and '(' not in decl and v.group(1).strip() not in ('', 'inline') and not own:
                    prefix = (stack[-1] + '::') if stack and stack[-1] else ''
                    inline = re.match(r'^inline\b', head) is not None
                    # Two definitions of one variable never link, even word for word, unless inline.
                    names[('variable', prefix + v.group(2), '')] = (head, inline)
            start = i + 1
        elif c == '{' and depth_paren == 0:
            head = ' '.join(code[start:i].split())
            start = i + 1
            at_namespace = all(isinstance(s, str) for s in stack)
            ns = NAMESPACE_HEAD.match(head)
            if ns:
                outer = stack[-1] if stack else ''
                if not ns.group(1) or not isinstance(outer, str):
                    stack.append(None)
                else:
                    stack.append((outer + '::' if outer else '') + ns.group(1))
                continue
            if EXTERN_C.match(head):
                stack.append(stack[-1] if stack else '')
                continue
            stack.append(False)
            if not at_namespace:
                continue
            prefix = (stack[-2] + '::') if len(stack) > 1 and stack[-2] else ''
            if re.match(r'^(static|typedef)\b', head) or '=' in head.split('(')[0]:
                continue
            t = TYPE_HEAD.match(head)
            if t:
                names[('type', prefix + t.group(1), '')] = (head + body(code, i), True)
                continue
            if '(' in head:
                f = FUNC_NAME.search(head[:head.index('(') + 1])
                if f and '::' not in f.group(1) and not f.group(1).isupper() and f.group(1) != 'operator':
                    # Overloads are told apart by their whole head; two definitions word for word
                    # are one only when inline (a template or constexpr function is).
                    shared = re.match(r'^(inline|constexpr|template)\b', head) is not None
                    names[('function', prefix + f.group(1), head)] = (head + body(code, i), shared)
    # Fixture classes the file defines itself, in an anonymous namespace or not: two files of one
    # program that give one suite two fixture classes stop the program.
    fixtures = set(re.findall(r'\b(?:class|struct)\s+(\w+)\b[^;{()]*\{', code))
    return names, fixtures, suites


def check_folder(folder, files):
    clashes = []
    seen = collections.defaultdict(list)
    suite_use = collections.defaultdict(list)
    for path in files:
        names, fixtures, suites = definitions(path)
        for key, (text, may_repeat) in names.items():
            seen[key].append((path, text, may_repeat))
        for suite, kinds in suites.items():
            own = 'FIXTURE' in kinds and suite in fixtures
            suite_use[suite].append((path, kinds, own))
    for (kind, name, _), where in sorted(seen.items()):
        files = sorted({os.path.basename(p) for p, _, _ in where})
        # The same inline definition word for word in several files is one definition.
        if len(files) > 1 and (len({text for _, text, _ in where}) > 1 or not all(r for _, _, r in where)):
            clashes.append(f'{folder}: the {kind} {name} is defined in ' + ', '.join(files)
                           + ' (move it into an anonymous namespace or rename it)')
    for suite, uses in sorted(suite_use.items()):
        if len(uses) < 2:
            continue
        kinds = set().union(*(k for _, k, _ in uses))
        if any(own for _, _, own in uses) or kinds == {'TEST', 'FIXTURE'}:
            clashes.append(f'{folder}: the test suite {suite} is used in '
                           + ', '.join(os.path.basename(p) for p, _, _ in uses)
                           + ' with different fixtures (give each file its own suite name)')
    return clashes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    ap.add_argument('folders', nargs='*')
    args = ap.parse_args()
    folders = args.folders or [d for d, _, _ in os.walk(os.path.join(args.root, 'tests'))]
    clashes = []
    for folder in sorted(folders):
        files = sorted(os.path.join(folder, f) for f in os.listdir(folder) if TEST_FILE.search(f))
        if len(files) > 1:
            clashes += check_folder(os.path.relpath(folder, args.root), files)
    for c in clashes:
        print(c)
    return 1 if clashes else 0


if __name__ == '__main__':
    sys.exit(main())
