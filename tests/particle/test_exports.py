#!/usr/bin/env python3
"""The exported particle functions, driven through ctypes as an outside
program would: libtnparticle.so, the encoded fixtures and the symbol table.

    test_exports.py --library libtnparticle.so --fixtures DIR --nm nm
"""
import argparse
import ctypes
import gc
import os
import subprocess
import sys
import tempfile
import unittest

ARGS = None

EXPORTS = [
    "Particle_CreateContext", "Particle_DestroyContext", "Particle_GetContextMaxParticleCount",
    "Particle_SetContextMaxParticleCount", "Particle_NewPrototype", "Particle_NewPrototypeFromTDF",
    "Particle_ReloadPrototype", "Particle_DeletePrototype", "Particle_GetEmitterCount", "Particle_GetMaterialPath",
    "Particle_GetTileSourcePath", "Particle_GetMaterial", "Particle_SetMaterial", "Particle_GetTileSource",
    "Particle_SetTileSource", "Particle_CreateInstance", "Particle_DestroyInstance", "Particle_ReloadInstance",
    "Particle_StartInstance", "Particle_StopInstance", "Particle_ResetInstance", "Particle_IsSleeping",
    "Particle_SetPosition", "Particle_SetRotation", "Particle_SetScale", "Particle_SetScaleAlongZ",
    "Particle_SetRenderConstant", "Particle_ResetRenderConstant", "Particle_Update", "Particle_GenerateVertexData",
    "Particle_RenderEmitter", "Particle_GetVertexBufferSize", "Particle_GetStats", "Particle_GetInstanceStats",
    "Particle_Hash",
]


class Stats(ctypes.Structure):
    _fields_ = [("m_ParticleCount", ctypes.c_uint32), ("m_MaxParticleCount", ctypes.c_uint32), ("m_StructSize", ctypes.c_uint32)]


class InstanceStats(ctypes.Structure):
    _fields_ = [("m_PlayTime", ctypes.c_float), ("m_StructSize", ctypes.c_uint32)]


class AnimationData(ctypes.Structure):
    _fields_ = [("m_Texture", ctypes.c_void_p), ("m_TexCoords", ctypes.POINTER(ctypes.c_float)),
                ("m_TexDims", ctypes.POINTER(ctypes.c_float)), ("m_Playback", ctypes.c_uint32),
                ("m_TileWidth", ctypes.c_uint32), ("m_TileHeight", ctypes.c_uint32), ("m_StartTile", ctypes.c_uint32),
                ("m_EndTile", ctypes.c_uint32), ("m_FPS", ctypes.c_uint32), ("m_HFlip", ctypes.c_uint32),
                ("m_VFlip", ctypes.c_uint32), ("m_StructSize", ctypes.c_uint32)]


StateCallback = ctypes.CFUNCTYPE(None, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_int, ctypes.c_void_p)
FetchAnimation = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.POINTER(AnimationData))
RenderEmitter = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_float * 16),
                                 ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32)


class EmitterStateCallbackData(ctypes.Structure):
    _fields_ = [("m_StateChangedCallback", StateCallback), ("m_UserData", ctypes.c_void_p)]


def load():
    lib = ctypes.CDLL(ARGS.library)
    p, u8, u32, u64, f32 = ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_float
    floats = ctypes.POINTER(ctypes.c_float)
    signatures = {
        "Particle_CreateContext": (p, [u32, u32]),
        "Particle_DestroyContext": (None, [p]),
        "Particle_GetContextMaxParticleCount": (u32, [p]),
        "Particle_SetContextMaxParticleCount": (None, [p, u32]),
        "Particle_NewPrototype": (p, [p, u32]),
        "Particle_NewPrototypeFromTDF": (p, [p]),
        "Particle_ReloadPrototype": (u8, [p, p, u32]),
        "Particle_DeletePrototype": (None, [p]),
        "Particle_GetEmitterCount": (u32, [p]),
        "Particle_GetMaterialPath": (ctypes.c_char_p, [p, u32]),
        "Particle_GetTileSourcePath": (ctypes.c_char_p, [p, u32]),
        "Particle_GetMaterial": (p, [p, u32]),
        "Particle_SetMaterial": (None, [p, u32, p]),
        "Particle_GetTileSource": (p, [p, u32]),
        "Particle_SetTileSource": (None, [p, u32, p]),
        "Particle_CreateInstance": (u32, [p, p, ctypes.POINTER(EmitterStateCallbackData)]),
        "Particle_DestroyInstance": (None, [p, u32]),
        "Particle_ReloadInstance": (None, [p, u32, u8]),
        "Particle_StartInstance": (None, [p, u32]),
        "Particle_StopInstance": (None, [p, u32]),
        "Particle_ResetInstance": (None, [p, u32]),
        "Particle_IsSleeping": (u8, [p, u32]),
        "Particle_SetPosition": (None, [p, u32, floats]),
        "Particle_SetRotation": (None, [p, u32, floats]),
        "Particle_SetScale": (None, [p, u32, f32]),
        "Particle_SetScaleAlongZ": (None, [p, u32, u8]),
        "Particle_SetRenderConstant": (None, [p, u32, u64, u64, floats]),
        "Particle_ResetRenderConstant": (None, [p, u32, u64, u64]),
        "Particle_Update": (None, [p, f32, FetchAnimation]),
        "Particle_GenerateVertexData": (None, [p, f32, u32, u32, floats, p, u32, ctypes.POINTER(u32), u32]),
        "Particle_RenderEmitter": (None, [p, u32, u32, p, RenderEmitter]),
        "Particle_GetVertexBufferSize": (u32, [u32]),
        "Particle_GetStats": (None, [p, ctypes.POINTER(Stats)]),
        "Particle_GetInstanceStats": (None, [p, u32, ctypes.POINTER(InstanceStats)]),
        "Particle_Hash": (u64, [ctypes.c_char_p]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def read_fixture(name):
    with open(os.path.join(ARGS.fixtures, name + ".particlefxc"), "rb") as f:
        return f.read()


def vector(*values):
    return (ctypes.c_float * len(values))(*values)


class StderrCapture:
    """What the library writes to file descriptor 2 while inside."""

    def __enter__(self):
        sys.stderr.flush()
        self.file = tempfile.TemporaryFile()
        self.saved = os.dup(2)
        os.dup2(self.file.fileno(), 2)
        return self

    def __exit__(self, *exc):
        os.dup2(self.saved, 2)
        os.close(self.saved)
        self.file.seek(0)
        self.text = self.file.read().decode(errors="replace")
        self.file.close()


class ParticleCInterface(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()
        cls.libc = ctypes.CDLL(None)
        cls.libc.malloc.restype = ctypes.c_void_p
        cls.libc.malloc.argtypes = [ctypes.c_size_t]

    def test_exports_are_unmangled_in_the_dynamic_symbol_table(self):
        out = subprocess.run([ARGS.nm, "-D", "--defined-only", ARGS.library], stdout=subprocess.PIPE, check=True,
                             env=without_sanitizer(os.environ)).stdout.decode()
        names = set(line.split()[-1] for line in out.splitlines() if " T " in line)
        exported = sorted(n for n in names if n.startswith("Particle_"))
        self.assertEqual(sorted(EXPORTS), exported)
        self.assertEqual(35, len(exported))

    def test_vertex_buffer_size(self):
        self.assertEqual(0, self.lib.Particle_GetVertexBufferSize(0))
        self.assertEqual(216, self.lib.Particle_GetVertexBufferSize(1))

    def test_junk_makes_no_prototype(self):
        junk = b"\xff\xff\xff\x07\x12"
        with StderrCapture() as capture:
            self.assertIsNone(self.lib.Particle_NewPrototype(junk, len(junk)))
        self.assertIn("ERROR:PARTICLE: Failed to load particle data", capture.text)

    def test_stats_twice_on_one_record(self):
        lib = self.lib
        context = lib.Particle_CreateContext(2, 32)
        stats = Stats(0, 0, ctypes.sizeof(Stats))
        lib.Particle_GetStats(context, ctypes.byref(stats))
        lib.Particle_GetStats(context, ctypes.byref(stats))
        self.assertEqual(32, stats.m_MaxParticleCount)
        self.assertEqual(12, stats.m_StructSize)
        lib.Particle_SetContextMaxParticleCount(context, 5)
        self.assertEqual(5, lib.Particle_GetContextMaxParticleCount(context))
        lib.Particle_DestroyContext(context)

    def test_wrong_stats_size_stops_the_process(self):
        child = subprocess.run([sys.executable, os.path.abspath(__file__), "--library", ARGS.library, "--fixtures", ARGS.fixtures,
                                "--nm", ARGS.nm, "--wrong-stats-size"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertNotEqual(0, child.returncode)
        self.assertIn("stats->m_StructSize == sizeof(*stats)", child.stderr.decode(errors="replace"))
        self.assertNotIn("returned", child.stdout.decode())

    def test_an_effect_from_start_to_end(self):
        lib = self.lib
        context = lib.Particle_CreateContext(4, 64)
        data = read_fixture("basic")
        prototype = lib.Particle_NewPrototype(data, len(data))
        self.assertIsNotNone(prototype)
        self.assertEqual(1, lib.Particle_GetEmitterCount(prototype))
        self.assertEqual(b"/particle.material", lib.Particle_GetMaterialPath(prototype, 0))
        self.assertEqual(b"/tiles.tilesource", lib.Particle_GetTileSourcePath(prototype, 0))
        self.assertIsNone(lib.Particle_GetMaterialPath(prototype, 1))
        lib.Particle_SetMaterial(prototype, 0, 0x1230)
        lib.Particle_SetTileSource(prototype, 0, 0x4560)
        self.assertEqual(0x1230, lib.Particle_GetMaterial(prototype, 0))
        self.assertEqual(0x4560, lib.Particle_GetTileSource(prototype, 0))

        states = []

        def on_state(awake, emitter_id, state, user_data):
            states.append((awake, emitter_id, state))
        callback = StateCallback(on_state)
        # The instance frees the user data with free().
        callback_data = EmitterStateCallbackData(callback, self.libc.malloc(8))
        instance = lib.Particle_CreateInstance(context, prototype, ctypes.byref(callback_data))
        self.assertEqual(0x00010000, instance)
        lib.Particle_SetPosition(context, instance, vector(1.0, 2.0, 3.0))
        lib.Particle_SetRotation(context, instance, vector(0.0, 0.0, 0.0, 1.0))
        lib.Particle_SetScale(context, instance, 1.0)
        lib.Particle_SetScaleAlongZ(context, instance, 1)
        lib.Particle_SetRenderConstant(context, instance, lib.Particle_Hash(b"emitter"), lib.Particle_Hash(b"tint"),
                                       vector(1.0, 0.5, 0.25, 1.0))
        lib.Particle_StartInstance(context, instance)
        self.assertEqual(0, lib.Particle_IsSleeping(context, instance))

        tex_coords = vector(0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 1.0, 1.0)
        fetched = []

        def on_fetch(tile_source, animation, out):
            fetched.append((tile_source, animation))
            out.contents.m_Texture = 0x7890
            out.contents.m_TexCoords = ctypes.cast(tex_coords, ctypes.POINTER(ctypes.c_float))
            out.contents.m_TileWidth = 16
            out.contents.m_TileHeight = 16
            out.contents.m_StartTile = 0
            out.contents.m_EndTile = 1
            out.contents.m_StructSize = ctypes.sizeof(AnimationData)
            return 0
        fetch = FetchAnimation(on_fetch)
        lib.Particle_Update(context, 0.5, fetch)
        self.assertEqual([(0x4560, lib.Particle_Hash(b"anim"))], fetched)

        size = lib.Particle_GetVertexBufferSize(64)
        buffer = (ctypes.c_uint8 * size)()
        used = ctypes.c_uint32(0)
        lib.Particle_GenerateVertexData(context, 0.5, instance, 0, vector(1.0, 1.0, 1.0, 1.0), buffer, size, ctypes.byref(used), 0)
        # 10 particles a second for half a second, 6 vertices of 36 bytes each.
        self.assertEqual(5 * 216, used.value)
        first = (ctypes.c_float * 9).from_buffer(buffer)
        self.assertEqual([1.0, 1.0, 1.0, 1.0], list(first[3:7]))

        draws = []

        def on_render(user, material, texture, world, blend_mode, first_vertex, vertex_count, constants, constant_count):
            draws.append((user, material, texture, list(world.contents), blend_mode, first_vertex, vertex_count, constant_count))
        render = RenderEmitter(on_render)
        lib.Particle_RenderEmitter(context, instance, 0, 0x99, render)
        self.assertEqual(1, len(draws))
        user, material, texture, world, blend_mode, first_vertex, vertex_count, constant_count = draws[0]
        self.assertEqual((0x99, 0x1230, 0x7890, 0, 0, 30, 1), (user, material, texture, blend_mode, first_vertex, vertex_count, constant_count))
        self.assertEqual([1.0, 2.0, 3.0, 1.0], world[12:16])

        stats = Stats(0, 0, ctypes.sizeof(Stats))
        lib.Particle_GetStats(context, ctypes.byref(stats))
        self.assertEqual((5, 64), (stats.m_ParticleCount, stats.m_MaxParticleCount))
        instance_stats = InstanceStats(0.0, ctypes.sizeof(InstanceStats))
        lib.Particle_GetInstanceStats(context, instance, ctypes.byref(instance_stats))
        self.assertEqual(0.5, instance_stats.m_PlayTime)

        # The emitter's id was left at its default.
        emitter_id = lib.Particle_Hash(b"emitter")
        self.assertEqual([(1, emitter_id, 1), (1, emitter_id, 2)], states)
        lib.Particle_StopInstance(context, instance)
        self.assertEqual((1, emitter_id, 3), states[-1])

        lib.Particle_ResetRenderConstant(context, instance, emitter_id, lib.Particle_Hash(b"tint"))
        lib.Particle_ResetInstance(context, instance)
        self.assertEqual(1, lib.Particle_IsSleeping(context, instance))
        lib.Particle_ReloadInstance(context, instance, 1)
        self.assertEqual(1, lib.Particle_ReloadPrototype(prototype, data, len(data)))
        self.assertEqual(0, lib.Particle_ReloadPrototype(prototype, b"\x0a\x7f", 2))
        lib.Particle_DestroyInstance(context, instance)
        with StderrCapture() as capture:
            lib.Particle_StartInstance(context, instance)
        self.assertIn("ERROR:PARTICLE: Stale instance handle", capture.text)
        lib.Particle_DeletePrototype(prototype)
        lib.Particle_DestroyContext(context)


def wrong_stats_size():
    lib = load()
    context = lib.Particle_CreateContext(1, 1)
    stats = Stats(0, 0, 16)
    lib.Particle_GetStats(context, ctypes.byref(stats))
    print("returned")


def without_sanitizer(env):
    """The environment for a tool that is not part of the test: no preloaded sanitizer runtime."""
    return {k: v for k, v in env.items() if k != "LD_PRELOAD"}


def library_leaks():
    """Under the address sanitizer (preloaded into this interpreter) the
    blocks lost so far, looked for while the interpreter still holds its own
    objects: what it leaves behind at its exit is not the library's. None
    without the sanitizer."""
    check = getattr(ctypes.CDLL(None), "__lsan_do_recoverable_leak_check", None)
    if check is None:
        return None
    check.restype = ctypes.c_int
    gc.collect()
    sys.stdout.flush()
    sys.stderr.flush()
    return check() != 0


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--wrong-stats-size", action="store_true")
    ARGS, rest = parser.parse_known_args()
    if ARGS.wrong_stats_size:
        wrong_stats_size()
        return 0
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    code = 0 if result.wasSuccessful() else 1
    leaks = library_leaks()
    if leaks is None:
        return code
    if leaks:
        print("the library leaked (report above)", file=sys.stderr)
    os._exit(1 if leaks else code)


if __name__ == "__main__":
    sys.exit(main())
