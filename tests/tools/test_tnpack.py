#!/usr/bin/env python3
"""tnpack's command line: --help answers the usage on stdout, an option that
takes a value and has none is named, an unknown option is called unknown.

    test_tnpack.py --tnpack PATH
"""
import argparse
import subprocess
import sys
import unittest

ARGS = None


class TnpackArgumentsTest(unittest.TestCase):
    def test_arguments(self):
        usage = "usage: tnpack [options] <folder> <output base>"
        cases = [
            # arguments, exit code, stdout holds, stderr holds, stderr does not hold
            (["--help"], 0, usage, "", "tnpack:"),
            (["-h"], 0, usage, "", "tnpack:"),
            (["folder", "base", "--key"], 2, "", "tnpack: --key needs a value", "unknown"),
            (["folder", "base", "--bogus"], 2, "", "tnpack: unknown option --bogus", "needs a value"),
        ]
        for arguments, code, out, err, not_err in cases:
            with self.subTest(" ".join(arguments)):
                run = subprocess.run([ARGS.tnpack] + arguments, capture_output=True, text=True)
                self.assertEqual(code, run.returncode, run.stderr)
                self.assertIn(out, run.stdout)
                self.assertIn(err, run.stderr)
                self.assertNotIn(not_err, run.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tnpack", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
