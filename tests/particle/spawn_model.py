#!/usr/bin/env python3
"""An independent model of particle spawning, for golden values.

Reads the emitters of a particle-effect text fixture (constant curves: the y
of each property's first point, and its spread), replays the generator
x = x * 214013 + 2531011 and the draws of one spawn step, and writes the
positions and velocities after that step, in drawing order, as a C++ header.
"""
import argparse
import math
import re

SEED_TIME = 1000  # microseconds; the test fixes the seed clock to this
DT = 0.125
KEYS = ["SPAWN_RATE", "SIZE_X", "SIZE_Y", "SIZE_Z", "PARTICLE_LIFE_TIME", "PARTICLE_SPEED", "PARTICLE_SIZE",
        "PARTICLE_RED", "PARTICLE_GREEN", "PARTICLE_BLUE", "PARTICLE_ALPHA", "PARTICLE_ROTATION",
        "PARTICLE_STRETCH_FACTOR_X", "PARTICLE_STRETCH_FACTOR_Y", "PARTICLE_ANGULAR_VELOCITY"]
TWO_PI = 6.2831855


def parse(text):
    """Protobuf text form to nested dicts of lists (enough for fixtures)."""
    text = re.sub(r"#[^\n]*", "", text)
    tokens = re.findall(r'"[^"]*"|[{}:]|[^\s{}:]+', text)
    pos = 0

    def message():
        nonlocal pos
        fields = {}
        while pos < len(tokens) and tokens[pos] != "}":
            name = tokens[pos]
            pos += 1
            if tokens[pos] == ":":
                pos += 1
            if tokens[pos] == "{":
                pos += 1
                value = message()
                pos += 1
            else:
                value = tokens[pos].strip('"')
                pos += 1
            fields.setdefault(name, []).append(value)
        return fields
    return message()


class Generator:
    def __init__(self, seed):
        self.x = seed & 0xFFFFFFFF

    def step(self):
        self.x = (self.x * 214013 + 2531011) & 0xFFFFFFFF
        return (self.x >> 16) & 0x7FFF

    def rand01(self):
        return self.step() / 32767.0

    def rand11(self):
        return self.rand01() * 2.0 - 1.0

    def rand_open01(self):
        return (self.step() % 32767) / 32767.0


def normalised_or_up(p):
    length = math.sqrt(sum(c * c for c in p))
    return [c / length for c in p] if length > 0 else [0.0, 1.0, 0.0]


def shape(g, kind, x, y, z):
    if kind == "EMITTER_TYPE_CIRCLE":
        a = g.rand_open01() * TWO_PI
        r = math.sqrt(g.rand_open01())
        d = [math.cos(a), math.sin(a), 0.0]
        return [c * x / 2 * r for c in d], d
    if kind == "EMITTER_TYPE_2DCONE":
        v = g.rand01()
        u = g.rand01()
        px = x / 2 * (u - v)
        py = y * (u + v)
        if py > y:
            py = 2 * y - py
        p = [px, py, 0.0]
        return p, normalised_or_up(p)
    if kind == "EMITTER_TYPE_BOX":
        while True:
            c = g.rand11()
            b = g.rand11()
            a = g.rand11()
            if a * a + b * b + c * c != 0:
                break
        return [a * x / 2, b * y / 2, c * z / 2], [0.0, 1.0, 0.0]
    if kind == "EMITTER_TYPE_SPHERE":
        pz = g.rand11()
        a = g.rand_open01() * TWO_PI
        r = math.sqrt(1 - pz * pz)
        d = [math.cos(a) * r, math.sin(a) * r, pz]
        k = x / 2 * math.sqrt(g.rand_open01())
        return [c * k for c in d], d
    if kind == "EMITTER_TYPE_CONE":
        a = g.rand_open01() * TWO_PI
        f = g.rand01()
        f += g.rand01()
        if f >= 1:
            f = 2 - f
        h = math.sqrt(g.rand01())
        radius = h * f * x / 2
        p = [math.cos(a) * radius, h * y, math.sin(a) * radius]
        return p, normalised_or_up(p)
    raise SystemExit("no model of %s" % kind)


def spawn_step(emitter, seed):
    props = [0.0] * len(KEYS)
    spreads = [0.0] * len(KEYS)
    for prop in emitter.get("properties", []):
        k = KEYS.index(prop["key"][0][len("EMITTER_KEY_"):])
        props[k] = float(prop["points"][0]["y"][0])
        spreads[k] = float(prop.get("spread", ["0"])[0])
    g = Generator(seed)
    count = int(props[0] * DT)
    out = []
    for _ in range(count):
        values = [props[k] + g.rand11() * spreads[k] for k in range(len(KEYS))]
        g.rand11()  # spread factor
        p, d = shape(g, emitter["type"][0], values[1], values[2], values[3])
        speed = values[5]
        velocity = [c * speed for c in d]
        # The step's simulation moves the particle once.
        position = [p[i] + velocity[i] * DT for i in range(3)]
        time_left = values[4] - DT
        out.append((position, velocity, time_left))
    # Drawing order: by age against the longest life of a constant curve, then by spawn order.
    longest = max(0.0, props[4])

    def key(item):
        index, (_, _, time_left) = item
        age = (1 - time_left / longest) * 65535
        return (int(min(max(age, 0), 65535)), index)
    return [(position, velocity) for _, (position, velocity, _) in sorted(enumerate(out), key=key)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    emitters = parse(open(args.fixture).read())["emitters"]
    results = []
    for i, emitter in enumerate(emitters):
        # Emitter i of a fresh context: seed = i + the context's counter (i) + time.
        results.append((emitter["id"][0], spawn_step(emitter, 2 * i + SEED_TIME)))
    count = len(results[0][1])

    def literal(c):
        text = "%.9g" % c
        return text + ("f" if any(ch in text for ch in ".en") else ".0f")

    def floats(v):
        return "{" + ", ".join(literal(c) for c in v) + "}"
    lines = ["// Generated by spawn_model.py from %s. Do not edit." % args.fixture.split("/")[-1],
             "static const uint32_t SPAWN_SEED_TIME = %d;" % SEED_TIME,
             "static const float SPAWN_DT = %s;" % literal(DT),
             "static const uint32_t SPAWN_EMITTERS = %d;" % len(results),
             "static const uint32_t SPAWN_COUNT = %d;" % count,
             "static const char* const SPAWN_IDS[%d] = {%s};" % (len(results), ", ".join('"%s"' % r[0] for r in results))]
    for name, index in (("SPAWN_POSITIONS", 0), ("SPAWN_VELOCITIES", 1)):
        lines.append("static const float %s[%d][%d][3] = {" % (name, len(results), count))
        for _, particles in results:
            lines.append("    {" + ", ".join(floats(p[index]) for p in particles) + "},")
        lines.append("};")
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
