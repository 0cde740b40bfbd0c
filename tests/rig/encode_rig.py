#!/usr/bin/env python3
"""Encodes a rig-data fixture from its protobuf text form with protoc.

The first line "# message: <name>" names the message (tnRigTDF.<name>).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from tnencode import fixture_main  # noqa: E402

if __name__ == "__main__":
    fixture_main("tnRigTDF", "rig/rig.proto")
