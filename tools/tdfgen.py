#!/usr/bin/env python3
"""Generates the _tdf header and source of a data-definition schema.

Input is the FileDescriptorSet that `protoc --include_imports
--descriptor_set_out` writes for one .proto file; it is decoded here with a
small wire reader, so no protobuf runtime is needed. Output:

  <name>_tdf.h    plain structures, enums, and their descriptor declarations
  <name>_tdf.cpp  the static descriptors, offset/size checks, registration

Schema conventions: the proto package is the C++ namespace (tnResourceTDF),
message and enum names are written lower case with underscores (the runtime
name) and become CamelCase structures; a field `foo_bar` becomes `m_FooBar`.
"""

import argparse
import os
import struct
import sys

# --- wire reading -----------------------------------------------------------


def read_varint(data, pos):
    result = 0
    shift = 0
    while True:
        b = data[pos]
        pos += 1
        result |= (b & 0x7F) << shift
        if not b & 0x80:
            return result, pos
        shift += 7


def decode(data):
    """Returns {field number: [values]} with bytes for length-delimited fields."""
    fields = {}
    pos = 0
    while pos < len(data):
        tag, pos = read_varint(data, pos)
        number, wire = tag >> 3, tag & 7
        if wire == 0:
            value, pos = read_varint(data, pos)
        elif wire == 1:
            value = data[pos:pos + 8]
            pos += 8
        elif wire == 2:
            length, pos = read_varint(data, pos)
            value = data[pos:pos + length]
            pos += length
        elif wire == 5:
            value = data[pos:pos + 4]
            pos += 4
        else:
            raise ValueError("unsupported wire type %d" % wire)
        fields.setdefault(number, []).append(value)
    return fields


def text(fields, number, default=None):
    values = fields.get(number)
    return values[-1].decode("utf-8") if values else default


def num(fields, number, default=None):
    values = fields.get(number)
    return values[-1] if values else default


# --- descriptor model -------------------------------------------------------

TYPE_DOUBLE, TYPE_FLOAT, TYPE_INT64, TYPE_UINT64, TYPE_INT32 = 1, 2, 3, 4, 5
TYPE_FIXED64, TYPE_FIXED32, TYPE_BOOL, TYPE_STRING, TYPE_GROUP = 6, 7, 8, 9, 10
TYPE_MESSAGE, TYPE_BYTES, TYPE_UINT32, TYPE_ENUM = 11, 12, 13, 14
LABEL_OPTIONAL, LABEL_REQUIRED, LABEL_REPEATED = 1, 2, 3

SUPPORTED = {TYPE_DOUBLE, TYPE_FLOAT, TYPE_INT64, TYPE_UINT64, TYPE_INT32, TYPE_BOOL,
             TYPE_STRING, TYPE_MESSAGE, TYPE_BYTES, TYPE_UINT32, TYPE_ENUM}

SCALAR = {  # type: (C type, size, alignment)
    TYPE_DOUBLE: ("double", 8, 8),
    TYPE_FLOAT: ("float", 4, 4),
    TYPE_INT64: ("int64_t", 8, 8),
    TYPE_UINT64: ("uint64_t", 8, 8),
    TYPE_INT32: ("int32_t", 4, 4),
    TYPE_UINT32: ("uint32_t", 4, 4),
    TYPE_BOOL: ("bool", 1, 1),
    TYPE_STRING: ("const char*", 8, 8),
}
REPEATED_SIZE, REPEATED_ALIGN = 16, 8
# The vector-math messages carry the engine's tnVMath values, which are
# 16-byte aligned; every structure holding one lays it out on that boundary.
VMATH_PACKAGE, VMATH_ALIGN = "tnVMathTDF", 16


def is_vmath(message):
    return message.full_name.startswith(VMATH_PACKAGE + ".")


def camel(name):
    return "".join(part[:1].upper() + part[1:] for part in name.split("_") if part)


class Enum:
    def __init__(self, fields, package, scope):
        self.name = text(fields, 1)
        self.full_name = ".".join(filter(None, [package] + scope + [self.name]))
        self.cpp_name = "".join(camel(s) for s in scope) + camel(self.name)
        self.values = []
        for v in fields.get(2, []):
            vf = decode(v)
            n = num(vf, 2, 0)
            if n >= 1 << 63:
                n -= 1 << 64
            self.values.append((text(vf, 1), n))
        if len(self.values) > 255:
            raise SystemExit("%s: an enum holds at most 255 values" % self.name)


class Field:
    def __init__(self, fields):
        self.name = text(fields, 1)
        self.number = num(fields, 3)
        self.label = num(fields, 4)
        self.type = num(fields, 5)
        self.type_name = text(fields, 6, "")
        self.default = text(fields, 7)
        self.member = "m_" + camel(self.name)
        self.offset = None


class Message:
    def __init__(self, fields, package, scope):
        self.name = text(fields, 1)
        self.full_name = ".".join(filter(None, [package] + scope + [self.name]))
        self.cpp_name = "".join(camel(s) for s in scope) + camel(self.name)
        self.fields = [Field(decode(f)) for f in fields.get(2, [])]
        self.nested = [Message(decode(m), package, scope + [self.name]) for m in fields.get(3, [])]
        self.enums = [Enum(decode(e), package, scope + [self.name]) for e in fields.get(4, [])]
        self.size = None
        self.align = None


class File:
    def __init__(self, fields):
        self.name = text(fields, 1)
        self.package = text(fields, 2, "")
        self.dependencies = [d.decode() for d in fields.get(3, [])]
        self.messages = [Message(decode(m), self.package, []) for m in fields.get(4, [])]
        self.enums = [Enum(decode(e), self.package, []) for e in fields.get(5, [])]

    def all_messages(self):
        out = []

        def walk(m):
            for n in m.nested:
                walk(n)
            out.append(m)
        for m in self.messages:
            walk(m)
        return out

    def all_enums(self):
        out = list(self.enums)

        def walk(m):
            out.extend(m.enums)
            for n in m.nested:
                walk(n)
        for m in self.messages:
            walk(m)
        return out


# --- layout -----------------------------------------------------------------


def layout(message, messages):
    """Computes the C layout of a structure, sub-messages first."""
    if message.size is not None:
        return
    if message.align == 0:
        raise SystemExit("%s: a message cannot hold itself by value" % message.name)
    message.align = 0  # in progress
    if len(message.fields) > 255:
        raise SystemExit("%s: a message holds at most 255 fields" % message.name)
    offset = 0
    align = VMATH_ALIGN if is_vmath(message) else 1
    for f in message.fields:
        if f.number >= 1 << 22:
            raise SystemExit("%s.%s: field numbers are below %d" % (message.name, f.name, 1 << 22))
        if f.type not in SUPPORTED:
            raise SystemExit("%s.%s: field type %d is not supported" % (message.name, f.name, f.type))
        if f.label == LABEL_REPEATED and f.type == TYPE_BYTES:
            raise SystemExit("%s.%s: repeated bytes fields are not supported" % (message.name, f.name))
        if f.label == LABEL_REPEATED or f.type == TYPE_BYTES:
            size, a = REPEATED_SIZE, REPEATED_ALIGN
        elif f.type == TYPE_MESSAGE:
            sub = messages[f.type_name.lstrip(".")]
            layout(sub, messages)
            size, a = sub.size, sub.align
        elif f.type == TYPE_ENUM:
            size, a = 4, 4
        else:
            size, a = SCALAR[f.type][1], SCALAR[f.type][2]
        offset = (offset + a - 1) // a * a
        f.offset = offset
        offset += size
        align = max(align, a)
    message.align = align
    message.size = max(1, (offset + align - 1) // align * align)


def definition_order(messages):
    """The messages of one file, each after those it holds by value."""
    by_name = dict((m.full_name, m) for m in messages)
    order = []
    done = set()

    def visit(m):
        if m.full_name in done:
            return
        done.add(m.full_name)
        for f in m.fields:
            if f.type == TYPE_MESSAGE and f.label != LABEL_REPEATED:
                sub = by_name.get(f.type_name.lstrip("."))
                if sub is not None:
                    visit(sub)
        order.append(m)
    for m in messages:
        visit(m)
    return order


# --- code generation --------------------------------------------------------


def cpp_qualified(full_name, types):
    """C++ name of a message or enum given its proto full name."""
    obj = types[full_name]
    package = full_name[: len(full_name) - len(obj.name) - 1]
    # nested names are flattened into the package namespace
    root = package.split(".")[0] if package else ""
    return ("%s::%s" % (root, obj.cpp_name)) if root else obj.cpp_name


def element_type(f, messages, enums):
    if f.type == TYPE_MESSAGE:
        return cpp_qualified(f.type_name.lstrip("."), messages)
    if f.type == TYPE_ENUM:
        return cpp_qualified(f.type_name.lstrip("."), enums)
    if f.type == TYPE_BYTES:
        return "uint8_t"
    return SCALAR[f.type][0]


def member_type(f, messages, enums):
    t = element_type(f, messages, enums)
    if f.label == LABEL_REPEATED or f.type == TYPE_BYTES:
        return "tnTDF::RepeatedField<%s>" % t
    return t


def c_string(value):
    """A C string literal holding the UTF-8 bytes of value."""
    out = []
    for b in value.encode("utf-8"):
        c = chr(b)
        if 0x20 <= b < 0x7F and c not in '"\\?':
            out.append(c)
        else:
            # Octal escapes take at most three digits, so a following digit
            # cannot join them.
            out.append("\\%03o" % b)
    return '"%s"' % "".join(out)


def default_literal(f, enums):
    d = f.default
    if d is None:
        return None
    if f.type == TYPE_STRING:
        return c_string(d)
    if f.type == TYPE_BOOL:
        return "true" if d == "true" else "false"
    if f.type == TYPE_ENUM:
        e = enums[f.type_name.lstrip(".")]
        for name, value in e.values:
            if name == d:
                return str(value)
        raise SystemExit("unknown enum default %s" % d)
    if f.type == TYPE_FLOAT:
        return "%sf" % repr(float(d)) if d not in ("inf", "-inf", "nan") else {"inf": "INFINITY", "-inf": "-INFINITY", "nan": "NAN"}[d]
    if f.type == TYPE_DOUBLE:
        return repr(float(d)) if d not in ("inf", "-inf", "nan") else {"inf": "(double)INFINITY", "-inf": "(double)-INFINITY", "nan": "(double)NAN"}[d]
    if f.type == TYPE_INT64:
        v = int(d)
        return "(-INT64_C(9223372036854775807) - 1)" if v == -(1 << 63) else "INT64_C(%s)" % d
    if f.type == TYPE_UINT64:
        return "UINT64_C(%s)" % d
    if f.type == TYPE_UINT32:
        return "%su" % d
    if f.type == TYPE_INT32:
        v = int(d)
        return "(-2147483647 - 1)" if v == -2147483648 else str(v)
    return d


def hash_string64(name):
    """MurmurHash2A 64-bit, seed 0: the engine's tnHashString64."""
    return hash_buffer64(name.encode("utf-8"))


def hash_buffer64(data):
    """MurmurHash2A 64-bit, seed 0, of bytes: the engine's tnHashBuffer64."""
    m = 0xC6A4A7935BD1E995
    mask = (1 << 64) - 1

    def mix(h, k):
        k = (k * m) & mask
        k ^= k >> 47
        k = (k * m) & mask
        return ((h * m) & mask) ^ k
    h = 0
    n = len(data) // 8 * 8
    for i in range(0, n, 8):
        h = mix(h, struct.unpack_from("<Q", data, i)[0])
    t = 0
    for i, b in enumerate(data[n:]):
        t |= b << (8 * i)
    h = mix(h, t)
    h = mix(h, len(data))
    h ^= h >> 47
    h = (h * m) & mask
    h ^= h >> 47
    return h


def generate(target, files, header_name, include_of):
    messages = {}
    enums = {}
    for f in files:
        for m in f.all_messages():
            messages[m.full_name] = m
        for e in f.all_enums():
            enums[e.full_name] = e
    for m in messages.values():
        layout(m, messages)

    ns = target.package
    referenced = set(f.type_name.lstrip(".") for m in target.all_messages() for f in m.fields if f.type == TYPE_MESSAGE)
    guard = "TN_GEN_" + header_name.upper().replace("/", "_").replace(".", "_")

    h = []
    h.append("// Generated from %s by tools/tdfgen.py. Do not edit." % target.name)
    h.append("#ifndef %s" % guard)
    h.append("#define %s" % guard)
    h.append("")
    h.append("#include <stdint.h>")
    h.append('#include "tdf/tdf.h"')
    for dep in target.dependencies:
        h.append('#include "%s"' % include_of(dep))
    h.append("")
    h.append("namespace %s" % ns)
    h.append("{")
    for e in target.all_enums():
        # int32_t underlying type: any value a file holds is a valid enum value.
        h.append("    enum %s : int32_t" % e.cpp_name)
        h.append("    {")
        for name, value in e.values:
            h.append("        %s = %d," % (name, value))
        h.append("    };")
        h.append("    extern const tnTDF::EnumDesc %s_DESCRIPTOR;" % e.cpp_name)
        h.append("")
    # Repeated fields may name a structure defined later (or their own).
    order = definition_order(target.all_messages())
    defined = set()
    forward = []
    for m in order:
        defined.add(m.full_name)
        for f in m.fields:
            name = f.type_name.lstrip(".")
            if f.type == TYPE_MESSAGE and f.label == LABEL_REPEATED and name not in defined \
                    and any(t.full_name == name for t in order) and messages[name].cpp_name not in forward:
                forward.append(messages[name].cpp_name)
    for name in forward:
        h.append("    struct %s;" % name)
    if forward:
        h.append("")
    for m in order:
        h.append("    struct %s%s" % ("alignas(%d) " % VMATH_ALIGN if is_vmath(m) else "", m.cpp_name))
        h.append("    {")
        for f in m.fields:
            h.append("        %-40s %s;" % (member_type(f, messages, enums), f.member))
        h.append("")
        h.append("        static tnTDF::MessageDesc* m_TDFDescriptor;")
        h.append("        static const uint64_t m_TDFDescriptorHash = 0x%016xULL;" % hash_string64(m.name))
        h.append("    };")
        h.append("")
    h.append("}")
    h.append("")
    h.append("#endif")

    c = []
    c.append("// Generated from %s by tools/tdfgen.py. Do not edit." % target.name)
    c.append('#include "%s"' % header_name)
    c.append("")
    c.append("#include <math.h>")
    c.append("#include <stddef.h>")
    c.append("")
    # Descriptors live at global scope under flattened names so that files
    # importing this one can refer to them by symbol during static init.
    for dep_file in files:
        for m in dep_file.all_messages():
            if dep_file is target or m.full_name in referenced:
                q = cpp_qualified(m.full_name, messages)
                c.append("extern tnTDF::MessageDesc %s_TDF_DESCRIPTOR;" % q.replace("::", "_"))
    c.append("")
    c.append("namespace %s" % ns)
    c.append("{")
    for e in target.all_enums():
        c.append("    static const tnTDF::EnumValueDesc %s_VALUES[] = {" % e.cpp_name)
        for name, value in e.values:
            c.append('        { "%s", %d },' % (name, value))
        c.append("    };")
        c.append("    const tnTDF::EnumDesc %s_DESCRIPTOR = { 1, \"%s\", %s_VALUES, %d };"
                 % (e.cpp_name, e.name, e.cpp_name, len(e.values)))
        c.append("")
    for m in target.all_messages():
        cn = m.cpp_name
        c.append("    static_assert(sizeof(%s) == %d, \"layout of %s\");" % (cn, m.size, m.name))
        for f in m.fields:
            c.append("    static_assert(offsetof(%s, %s) == %d, \"layout of %s.%s\");" % (cn, f.member, f.offset, m.name, f.name))
        for f in m.fields:
            lit = default_literal(f, enums)
            if lit is None or f.label == LABEL_REPEATED:
                continue
            if f.type == TYPE_STRING:
                c.append("    static const char %s_%s_DEFAULT[] = %s;" % (cn, f.member, lit))
            elif f.type == TYPE_BYTES:
                c.append("    static const char %s_%s_DEFAULT[] = %s;" % (cn, f.member, '"%s"' % f.default))
            else:
                ctype = "int32_t" if f.type == TYPE_ENUM else SCALAR[f.type][0]
                c.append("    static const %s %s_%s_DEFAULT = %s;" % (ctype, cn, f.member, lit))
        if m.fields:
            c.append("    static tnTDF::FieldDesc %s_FIELDS[] = {" % cn)
            for f in m.fields:
                sub = "0"
                if f.type == TYPE_MESSAGE:
                    sub_name = cpp_qualified(f.type_name.lstrip("."), messages)
                    sub = "&%s_TDF_DESCRIPTOR" % sub_name.replace("::", "_")
                default = "0"
                if f.default is not None and f.label != LABEL_REPEATED:
                    default = "(const void*)%s%s_%s_DEFAULT" % ("" if f.type in (TYPE_STRING, TYPE_BYTES) else "&", cn, f.member)
                c.append('        { "%s", %d, %d, %d, %s, %d, %s },'
                         % (f.name, f.number, f.type, f.label, sub, f.offset, default))
            c.append("    };")
        c.append("")
    c.append("}")
    c.append("")

    for m in target.all_messages():
        q = cpp_qualified(m.full_name, messages)
        sym = q.replace("::", "_")
        fields = "%s::%s_FIELDS" % (ns, m.cpp_name) if m.fields else "0"
        c.append('tnTDF::MessageDesc %s_TDF_DESCRIPTOR = { 1, "%s", 0x%016xULL, %d, %s, %d, 0 };'
                 % (sym, m.name, hash_string64(m.name), m.size, fields, len(m.fields)))
        c.append("tnTDF::MessageDesc* %s::m_TDFDescriptor = &%s_TDF_DESCRIPTOR;" % (q, sym))
        c.append("static tnTDF::Registration %s_TDF_REGISTRATION(&%s_TDF_DESCRIPTOR);" % (sym, sym))
        c.append("")
    return "\n".join(h) + "\n", "\n".join(c)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--descriptor-set", required=True)
    parser.add_argument("--proto", required=True, help="the schema's path as protoc names it")
    parser.add_argument("--header", required=True, help="include name of the generated header")
    parser.add_argument("--out-header", required=True)
    parser.add_argument("--out-source", required=True)
    args = parser.parse_args()

    with open(args.descriptor_set, "rb") as fh:
        file_set = decode(fh.read())
    files = [File(decode(f)) for f in file_set.get(1, [])]
    targets = [f for f in files if f.name == args.proto]
    if not targets:
        raise SystemExit("%s not in the descriptor set" % args.proto)
    target = targets[0]
    if not target.package:
        raise SystemExit("%s: a schema needs a package (the C++ namespace)" % args.proto)

    def include_of(dep):
        return os.path.splitext(dep)[0] + "_tdf.h"

    header, source = generate(target, files, args.header, include_of)
    for path, content in ((args.out_header, header), (args.out_source, source)):
        old = None
        if os.path.exists(path):
            with open(path) as fh:
                old = fh.read()
        if old != content:
            with open(path, "w") as fh:
                fh.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
