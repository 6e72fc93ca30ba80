#!/usr/bin/env python3
"""The README's "Install on Windows" against the build: it names the setup of the
build's version, and its table of exit codes is the setup's own (exit_codes.nsh)
plus NSIS's 1 and 2.

Usage: installer_docs_test.py README.md EXIT_CODES_NSH VERSION
"""
import re
import sys


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    readme_path, codes_path, version = sys.argv[1:]
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    with open(codes_path) as f:
        codes = {int(m.group(2)): m.group(1) for m in
                 (re.match(r"!define QV_EXIT_(\w+) (\d+)", l) for l in f) if m}
    problems = []
    setup = "QVScreenCapture-Setup-%s.exe" % version
    if setup not in readme:
        problems.append("the README does not name %s" % setup)
    section = readme.split("## Install on Windows", 1)[-1].split("\n## ", 1)[0]
    documented = {int(m.group(1)) for m in re.finditer(r"^\| (\d+) \|", section, re.M)}
    for code, name in sorted(codes.items()):
        if code not in documented:
            problems.append("exit code %d (%s) is not in the README's table" % (code, name))
    for code in sorted(documented - set(codes) - {1, 2}):
        problems.append("the README documents exit code %d, which the setup never gives" % code)
    for p in problems:
        print("FAIL " + p)
    if not problems:
        print("ok   the README names %s and documents exit codes %s"
              % (setup, ", ".join(str(c) for c in sorted(documented))))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
