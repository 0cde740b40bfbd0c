#!/usr/bin/env python3
"""Every header of the SDK (include/tnsdk) compiles on its own, twice in one
translation unit, with only include/ on the include path: what extensions
see needs nothing from src/.

    test_sdk_headers.py --compiler c++ --include include
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def sdk_headers(include_root):
    found = []
    for folder, _, files in os.walk(os.path.join(include_root, "tnsdk")):
        for name in files:
            if name.endswith(".h"):
                found.append(os.path.relpath(os.path.join(folder, name), include_root))
    return sorted(found)


class SdkHeadersTest(unittest.TestCase):
    def test_each_header_stands_alone(self):
        headers = sdk_headers(ARGS.include)
        self.assertIn("tnsdk/tlib/transform.h", headers)
        with tempfile.TemporaryDirectory() as work:
            for header in headers:
                with self.subTest(header):
                    unit = os.path.join(work, "unit.cpp")
                    with open(unit, "w") as f:
                        f.write("#include <%s>\n#include <%s>\n" % (header, header))
                    run = subprocess.run([ARGS.compiler, "-std=c++17", "-fsyntax-only", "-Wall", "-Wextra", "-Werror",
                                          "-I", ARGS.include, unit], capture_output=True, text=True)
                    self.assertEqual(0, run.returncode, run.stdout + run.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--include", required=True, help="the SDK's include root")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
