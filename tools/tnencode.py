"""Protobuf text forms for the test fixture encoders: quoting bytes, reading
files, HASH("text") expansion and encoding with protoc.

HASH("text") in a text form stands for the engine's 64-bit hash of the text.
"""
import argparse
import re
import subprocess
import sys

from tdfgen import hash_string64


def escape(data):
    """The bytes as a quoted text-form string."""
    out = []
    for b in data:
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7f:
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def read(path):
    with open(path, "rb") as f:
        return f.read()


def substitute_hashes(text):
    return re.sub(r'HASH\("([^"]*)"\)', lambda m: str(hash_string64(m.group(1))), text)


def encode(protoc, proto_root, message, proto, text, out, failure=None):
    """Encodes the text form (str or bytes) of the message into the file out.

    When protoc fails the process exits, with the failure text when given,
    else with protoc's exit code.
    """
    if isinstance(text, str):
        text = text.encode()
    result = subprocess.run([protoc, "-I" + proto_root, "--encode=" + message, proto], input=text, stdout=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit(failure if failure else result.returncode)
    with open(out, "wb") as f:
        f.write(result.stdout)


def fixture_message(text, default_message=None):
    """The message a first line "# message: <name>" of the text names, else default_message."""
    match = re.match(r"#\s*message:\s*(\S+)", text)
    return match.group(1) if match else default_message


def fixture_main(package, proto, default_message=None):
    """Runs a fixture encoder: --protoc, --proto-root, --text and --out.

    A first line "# message: <name>" of the text picks the message
    <package>.<name>; without it the message is default_message, and without
    that the encoder fails.
    """
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-root", required=True)
    parser.add_argument("--text", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    text = read(args.text).decode()
    message = fixture_message(text, default_message)
    if not message:
        sys.exit("%s: the first line must name the message" % args.text)
    encode(args.protoc, args.proto_root, package + "." + message, proto, substitute_hashes(text), args.out)
