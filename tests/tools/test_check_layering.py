#!/usr/bin/env python3
"""tools/check_layering.py over the small tree in layering/: a lower library,
one above it that links it, and an executable over both. Each case lists the
targets as CMake's manifest would (the four above, then its own lines) and
expects the script's verdict."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "tools", "check_layering.py")
TREE = os.path.join(HERE, "layering")


def manifest(low_sources, app_link="high", extra=(), high_link="low"):
    lines = ["target low STATIC_LIBRARY src/low"]
    lines += ["source low %s" % s for s in low_sources]
    lines += ["target high STATIC_LIBRARY src/high", "source high high.cpp", "link high %s" % high_link,
              "ilink high %s" % high_link,
              # An interface over the archive, as tn_library(... WHOLE_ARCHIVE) makes one.
              "target high_whole INTERFACE_LIBRARY src/high", "ilink high_whole $<LINK_LIBRARY:WHOLE_ARCHIVE,high>",
              "target app EXECUTABLE src/app", "source app main.cpp", "link app %s" % app_link]
    return "\n".join(lines + list(extra)) + "\n"


LOW_WHOLE = ["target low_whole INTERFACE_LIBRARY src/low", "ilink low_whole $<LINK_LIBRARY:WHOLE_ARCHIVE,low>"]


CASES = [
    # name, low's sources, what app links, expected exit code, expected text[, manifest options]
    ("layered", ["low.cpp"], "high", 0, "layering: 4 targets checked"),
    ("through an interface over the archive", ["low.cpp"], "high_whole", 0, "layering: 4 targets checked"),
    ("upward include", ["low.cpp", "upward.cpp"], "high", 1,
     'src/low/upward.cpp:2: "high/high.h" is a header of library high, which target low does not link'),
    ("upward include through a header", ["low.cpp", "via_header.cpp"], "high", 1,
     'src/low/leaky.h:2: "high/high.h" is a header of library high, which target low does not link'),
    ("executable that does not link what it includes", ["low.cpp"], "low", 1,
     'src/app/main.cpp:1: "high/high.h" is a header of library high, which target app does not link'),
    ("include not written from a root", ["low.cpp", "unqualified.cpp"], "high", 1,
     'src/low/unqualified.cpp:1: "low.h" is not written from an include root'),
    ("cycle between libraries", ["low.cpp", "upward.cpp"], "high", 1, "library cycle: high -> low -> high",
     {"extra": ["link low high", "ilink low high"]}),
    ("link that no file uses", ["low.cpp"], "high", 1,
     "target high links spare, but none of its files includes a header of spare",
     {"extra": ["target spare STATIC_LIBRARY src/spare", "source spare spare.cpp", "link high spare"]}),
    ("link in use through the interface over its archive", ["low.cpp"], "high", 0, "layering: 5 targets checked",
     {"extra": LOW_WHOLE, "high_link": "low_whole"}),
    ("private header of another subsystem", ["low.cpp"], "high", 1,
     'src/app/peek.cpp:1: "high/high_private.h" is a private header of subsystem high',
     {"extra": ["source app peek.cpp"]}),
    ("private header from a test", ["low.cpp"], "high", 0, "layering: 5 targets checked",
     {"extra": ["target probe EXECUTABLE tests/probe", "source probe test_probe.cpp", "link probe high"]}),
]


class CheckLayeringTest(unittest.TestCase):
    def test_cases(self):
        with tempfile.TemporaryDirectory() as work:
            for name, low_sources, app_link, code, text, *options in CASES:
                with self.subTest(name):
                    path = os.path.join(work, "layering.txt")
                    with open(path, "w") as f:
                        f.write(manifest(low_sources, app_link, **(options[0] if options else {})))
                    run = subprocess.run([sys.executable, SCRIPT, "--manifest", path, "--source", TREE,
                                          "--gen", os.path.join(work, "gen")],
                                         capture_output=True, text=True)
                    self.assertEqual(code, run.returncode, run.stdout + run.stderr)
                    self.assertIn(text, run.stdout)


if __name__ == "__main__":
    unittest.main()
