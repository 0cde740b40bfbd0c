#!/usr/bin/env python3
"""Compiles the text sources of the game-system test resources into a folder.

  <name>.<kind>        protobuf text form of the kind's message -> <name>.<kind>c
                       (kinds: material, texture, font, render, display_profiles,
                       camera, light, input_binding, gamepads, textureset, sprite,
                       tilemap, label, buffer, mesh, go, collection, factory,
                       collectionfactory, collectionproxy, rigscene, model, spinemodel, gui, sound, collisionobject,
                       convexshape)
  <name>.vp, <name>.fp GLSL text -> a shader_desc with one GLSL entry (vpc, fpc)
  <name>.render_script Lua text -> a lua_module (render_scriptc)
  <name>.script        Lua text -> a lua_module (scriptc); <name>.script.fields beside it
                       holds the module's other fields in text form; likewise
                       <name>.gui_script (gui_scriptc) and <name>.lua (luac)
  <name>.emitter       copied as <name>.emitterc (the type reads nothing)
  <name>.instances     "name: N", "count: N", "prototype: PATH" lines -> a collection
                       (<name>.collectionc) of N instances "/obj0".. of the prototype
  <name>.image         a picture as text -> <name>.png -> texturec -> <name>.texturec
                       lines: "size: W H", "args: <texturec options>", then
                       "fill: RRGGBBAA" or "pixels:" followed by W x H RRGGBBAA words
                       row by row, top row first
  <name>.atlas         a texture-set description -> texturesetc -> <name>.texturesetc,
                       compiled after the images, whose PNGs it may name
  <name>.wav           a tools/wavgen.py description -> <name>.wavc
  <name>.vorbis        a tools/wavgen.py description, encoded by oggenc with a fixed
                       stream serial (the same bytes every build) -> <name>.oggc
  BASIS("recipe")      in any text form: the bytes of the small Basis file that
                       tests/graphics/basis_make.py makes of the recipe, quoted
  <name>.basis_texture "basis: <file>": the Basis test file <file>.basis of --basis-dir
                       as the only alternative of <name>.texturec; nothing when the
                       file is missing (the reference encoder could not be had)

--rig-src names the rig fixtures (tests/rig/fixtures): each skeleton, mesh set,
animation set and rig scene among them becomes <name>.skeletonc, .meshsetc,
.animationsetc or .rigscenec. --particle-src names the particle fixtures
(tests/particle/fixtures): each particle effect becomes <name>.particlefxc.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "graphics"))
import basis_make  # noqa: E402
from tnencode import encode, escape, fixture_message, read, substitute_hashes  # noqa: E402
from tnimage import compile_atlas, compile_image  # noqa: E402
from wavgen import render as render_wav  # noqa: E402

MESSAGES = {
    ".material": ("tnMaterialTDF.material_desc", "render/material.proto"),
    ".texture": ("tnGraphicsTDF.texture_image", "graphics/graphics.proto"),
    ".font": ("tnRenderTDF.font_map", "render/font.proto"),
    ".render": ("tnRenderTDF.render_prototype_desc", "render/render.proto"),
    ".display_profiles": ("tnRenderTDF.display_profiles", "render/render.proto"),
    ".camera": ("tnGameSystemTDF.camera_desc", "gamesys/camera.proto"),
    ".light": ("tnGameSystemTDF.light_desc", "gamesys/gamesys.proto"),
    ".input_binding": ("tnInputTDF.input_binding", "input/input.proto"),
    ".gamepads": ("tnInputTDF.gamepad_maps", "input/input.proto"),
    ".textureset": ("tnGameSystemTDF.texture_set", "gamesys/texture_set.proto"),
    ".sprite": ("tnGameSystemTDF.sprite_desc", "gamesys/sprite.proto"),
    ".tilemap": ("tnGameSystemTDF.tile_grid", "gamesys/tile.proto"),
    ".label": ("tnGameSystemTDF.label_desc", "gamesys/label.proto"),
    ".buffer": ("tnGameSystemTDF.buffer_desc", "gamesys/buffer.proto"),
    ".mesh": ("tnGameSystemTDF.mesh_desc", "gamesys/mesh.proto"),
    ".go": ("tnGameObjectTDF.prototype_desc", "gameobject/gameobject_desc.proto"),
    ".collection": ("tnGameObjectTDF.collection_desc", "gameobject/gameobject_desc.proto"),
    ".factory": ("tnGameSystemTDF.factory_desc", "gamesys/gamesys.proto"),
    ".collectionfactory": ("tnGameSystemTDF.collection_factory_desc", "gamesys/gamesys.proto"),
    ".collectionproxy": ("tnGameSystemTDF.collection_proxy_desc", "gamesys/gamesys.proto"),
    ".rigscene": ("tnRigTDF.rig_scene", "rig/rig.proto"),
    ".model": ("tnModelTDF.model", "gamesys/model.proto"),
    ".spinemodel": ("tnGameSystemTDF.spine_model_desc", "gamesys/spine_model.proto"),
    ".gui": ("tnGuiTDF.scene_desc", "gamesys/gui.proto"),
    ".sound": ("tnGameSystemTDF.sound_desc", "gamesys/sound.proto"),
    ".collisionobject": ("tnGameSystemTDF.collision_object_desc", "gamesys/physics.proto"),
    ".convexshape": ("tnGameSystemTDF.convex_shape", "gamesys/physics.proto"),
}
MODULES = {".render_script": ".render_scriptc", ".script": ".scriptc", ".gui_script": ".gui_scriptc", ".lua": ".luac"}
# The rig and particle fixture messages that are resources, by extension.
RIG_TYPES = {"skeleton": ".skeletonc", "mesh_set": ".meshsetc", "animation_set": ".animationsetc", "rig_scene": ".rigscenec"}
PARTICLE_TYPES = {"particle_fx": ".particlefxc"}


def encode_fixtures(args, src, package, proto, types, default_message=None):
    """Encodes the .txt fixtures of src whose message is a resource type."""
    for name in sorted(os.listdir(src)):
        stem, ext = os.path.splitext(name)
        if ext != ".txt":
            continue
        text = read(os.path.join(src, name)).decode()
        message = fixture_message(text, default_message)
        if message in types:
            encode(args.protoc, args.proto_root, package + "." + message, proto, substitute_hashes(text),
                   os.path.join(args.out, stem + types[message]), failure="protoc failed on %s" % name)


def substitute(text):
    """HASH("...") and BASIS("...") expanded."""
    text = re.sub(r'BASIS\("([^"]*)"\)', lambda m: escape(basis_make.make(m.group(1))), text)
    return substitute_hashes(text)


def instances_text(source):
    """A collection_desc in text form of count instances of one prototype."""
    fields = dict(line.split(":", 1) for line in source.splitlines() if ":" in line)
    name, prototype = fields["name"].strip(), fields["prototype"].strip()
    lines = ["name: %s" % escape(name.encode())]
    for i in range(int(fields["count"])):
        lines.append('instances { id: "/obj%d" prototype: %s position { x: %d } }' % (i, escape(prototype.encode()), i))
    return "\n".join(lines) + "\n"


def basis_texture(path, basis_dir):
    """The texture_image text of a .basis_texture, or None without its file."""
    name = read(path).decode().split("basis:")[1].split()[0]
    basis = os.path.join(basis_dir, name + ".basis") if basis_dir else ""
    if not os.path.exists(basis):
        return None
    data = read(basis)
    # The first slice descriptor's original size: the picture's.
    slices = struct.unpack_from("<I", data, 65)[0]
    width, height = struct.unpack_from("<HH", data, slices + 5)
    return ("type: TYPE_2D\ncount: 1\nalternatives {\n  width: %d height: %d original_width: %d original_height: %d\n"
            "  format: IMAGE_FORMAT_RGBA\n  compression_type: COMPRESSION_TYPE_BASIS_3\n"
            "  mip_map_offset: 0 mip_map_size: %d\n  data: %s\n}\n" % (width, height, width, height, len(data), escape(data)))


def write_vorbis(oggenc, path, out):
    """Encodes the WAV the description at path gives to Ogg Vorbis."""
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "in.wav")
        with open(wav, "wb") as f:
            f.write(render_wav(path))
        subprocess.run([oggenc, "--quiet", "--serial", "1", "-o", out, wav], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-root", required=True)
    parser.add_argument("--texturec", required=True)
    parser.add_argument("--basis-dir", default="")
    parser.add_argument("--texturesetc", required=True)
    parser.add_argument("--oggenc", default="oggenc")
    parser.add_argument("--src", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("--rig-src")
    parser.add_argument("--particle-src")
    args = parser.parse_args()

    os.makedirs(args.out, exist_ok=True)
    if args.rig_src:
        encode_fixtures(args, args.rig_src, "tnRigTDF", "rig/rig.proto", RIG_TYPES)
    if args.particle_src:
        encode_fixtures(args, args.particle_src, "tnParticleTDF", "particle/particle.proto", PARTICLE_TYPES, "particle_fx")
    atlases = []
    for name in sorted(os.listdir(args.src)):
        path = os.path.join(args.src, name)
        stem, ext = os.path.splitext(name)
        failure = "protoc failed on %s" % name
        if ext in MESSAGES:
            message, proto = MESSAGES[ext]
            out = os.path.join(args.out, stem + ext + "c")
            encode(args.protoc, args.proto_root, message, proto, substitute(read(path).decode()), out, failure=failure)
        elif ext in (".vp", ".fp"):
            text = "shaders {\n  language: LANGUAGE_GLSL\n  source: %s\n}\n" % escape(read(path))
            encode(args.protoc, args.proto_root, "tnGraphicsTDF.shader_desc", "graphics/graphics.proto", text,
                   os.path.join(args.out, stem + ext + "c"), failure=failure)
        elif ext == ".fields":
            continue
        elif ext in MODULES:
            text = "source {\n  script: %s\n  filename: %s\n}\n" % (escape(read(path)), escape(name.encode()))
            if os.path.exists(path + ".fields"):
                text += substitute_hashes(read(path + ".fields").decode())
            encode(args.protoc, args.proto_root, "tnLuaTDF.lua_module", "gameobject/lua.proto", text,
                   os.path.join(args.out, stem + MODULES[ext]), failure=failure)
        elif ext == ".instances":
            encode(args.protoc, args.proto_root, "tnGameObjectTDF.collection_desc", "gameobject/gameobject_desc.proto",
                   instances_text(read(path).decode()), os.path.join(args.out, stem + ".collectionc"), failure=failure)
        elif ext == ".image":
            compile_image(args.texturec, path, os.path.join(args.out, stem + ".png"), os.path.join(args.out, stem + ".texturec"))
        elif ext == ".atlas":
            atlases.append((path, stem))
        elif ext == ".emitter":
            shutil.copyfile(path, os.path.join(args.out, stem + ".emitterc"))
        elif ext == ".wav":
            with open(os.path.join(args.out, stem + ".wavc"), "wb") as f:
                f.write(render_wav(path))
        elif ext == ".vorbis":
            write_vorbis(args.oggenc, path, os.path.join(args.out, stem + ".oggc"))
        elif ext == ".basis_texture":
            text = basis_texture(path, args.basis_dir)
            if text is not None:
                encode(args.protoc, args.proto_root, "tnGraphicsTDF.texture_image", "graphics/graphics.proto", text,
                       os.path.join(args.out, stem + ".texturec"), failure=failure)
        else:
            sys.exit("%s: unknown kind of test resource" % name)
    for path, stem in atlases:
        compile_atlas(args.texturesetc, path, args.out, stem, os.path.join(args.out, stem + ".texturesetc"))
    with open(args.stamp, "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
