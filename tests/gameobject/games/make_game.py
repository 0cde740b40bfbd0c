#!/usr/bin/env python3
"""Compiles a folder of text game sources for tngorun with tools/tngame.py;
the folder's test.txt is left out, and so is the built-in content
(tngorun loads no bootstrap resources)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools"))
import tngame  # noqa: E402

if __name__ == "__main__":
    sys.argv += ["--skip", "test.txt", "--no-builtins"]
    tngame.main()
