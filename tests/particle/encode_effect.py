#!/usr/bin/env python3
"""Encodes a particle-effect fixture from its protobuf text form with protoc.

A first line "# message: <name>" picks the message (tnParticleTDF.<name>);
without it the fixture is a particle_fx.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from tnencode import fixture_main  # noqa: E402

if __name__ == "__main__":
    fixture_main("tnParticleTDF", "particle/particle.proto", "particle_fx")
