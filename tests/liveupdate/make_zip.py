#!/usr/bin/env python3
"""Writes a zip of the given files for the live-update tests.

    make_zip.py OUT.zip NAME=PATH[@stored|@deflated]... [NAME/]...

Each NAME=PATH argument stores the bytes of PATH under NAME (deflated unless
@stored is given); an argument ending in "/" adds an empty folder entry.
"""
import sys
import zipfile


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    with zipfile.ZipFile(argv[1], "w") as archive:
        for arg in argv[2:]:
            if arg.endswith("/") and "=" not in arg:
                archive.writestr(zipfile.ZipInfo(arg), b"")
                continue
            name, _, source = arg.partition("=")
            method = zipfile.ZIP_DEFLATED
            if "@" in source:
                source, _, kind = source.rpartition("@")
                method = zipfile.ZIP_STORED if kind == "stored" else zipfile.ZIP_DEFLATED
            with open(source, "rb") as f:
                data = f.read()
            archive.writestr(zipfile.ZipInfo(name), data, compress_type=method)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
