#!/usr/bin/env python3
"""The layer check (scripts/check-includes) on small staged trees: includes of the
own folder, of lower folders and of include/ pass; an upward include, a folder
outside the order, a file outside every folder and an include of no file fail, and
the report names the offending line."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "check-includes")

# Every staged tree has these files; a case adds one more with its includes.
BASE = {
    "include/Public.h": "",
    "src/common/critsec.h": "",
    "src/grabber/screen_grabber.h": "",
    "src/filter/capture_stream.h": "",
}

CASES = [
    # name, file, its text, expected exit status, text the report must hold
    ("OwnFolderBare", "src/grabber/a.cpp", '#include "screen_grabber.h"\n', 0, ""),
    ("OwnFolderQualified", "src/grabber/a.cpp", '#include "grabber/screen_grabber.h"\n', 0, ""),
    ("LowerFolder", "src/filter/a.cpp", '#include "grabber/screen_grabber.h"\n#include "common/critsec.h"\n', 0, ""),
    ("PublicHeader", "src/common/a.h", '#include "Public.h"\n', 0, ""),
    ("SystemHeadersIgnored", "src/common/a.h", "#include <windows.h>\n", 0, ""),
    ("UpwardInclude", "src/grabber/a.cpp", '// x\n#include "filter/capture_stream.h"\n', 1,
     "src/grabber/a.cpp:2"),
    ("UpwardThroughRelativePath", "src/common/a.h", '#include "../grabber/screen_grabber.h"\n', 1,
     "common may not include grabber"),
    ("UnknownFolder", "src/misc/a.cpp", '#include "common/critsec.h"\n', 1, "misc"),
    ("FileOutsideFolders", "src/a.cpp", "", 1, "not in the layer order"),
    ("MissingFile", "src/filter/a.cpp", '#include "filter/gone.h"\n', 1, "names no file"),
]


def stage(root, extra_path, extra_text):
    for path, text in list(BASE.items()) + [(extra_path, extra_text)]:
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)


class CheckIncludes(unittest.TestCase):
    def test_cases(self):
        for name, path, text, status, needle in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                stage(root, path, text)
                run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(needle, run.stdout)

    def test_tree_without_src_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
            self.assertEqual(run.returncode, 2)
            self.assertIn("no src/", run.stderr)


if __name__ == "__main__":
    unittest.main()
