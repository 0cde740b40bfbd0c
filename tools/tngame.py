#!/usr/bin/env python3
"""Compiles folders of text game sources into one folder of compiled game files
(a file of a later --src folder replaces the same file of an earlier one).

  <name>.collection        collection_desc, text form        -> <name>.collectionc
  <name>.go                prototype_desc, text form         -> <name>.goc
  <name>.script            Lua text                          -> <name>.scriptc (lua_module)
  <name>.lua               Lua text                          -> <name>.luac (lua_module)
  <name>.render_script     Lua text                          -> <name>.render_scriptc (lua_module)
  <name>.render            render_prototype_desc, text form  -> <name>.renderc
  <name>.material          material_desc, text form          -> <name>.materialc
  <name>.vp, <name>.fp     GLSL                              -> <name>.vpc, <name>.fpc (shader_desc)
  <name>.input_binding     input_binding, text form          -> <name>.input_bindingc
  <name>.gamepads          gamepad_maps, text form           -> <name>.gamepadsc
  <name>.display_profiles  display_profiles, text form       -> <name>.display_profilesc
  <name>.sprite            sprite_desc, text form            -> <name>.spritec
  <name>.tilemap           tile_grid, text form              -> <name>.tilemapc
  <name>.label             label_desc, text form             -> <name>.labelc
  <name>.camera            camera_desc, text form            -> <name>.camerac
  <name>.light             light_desc, text form             -> <name>.lightc
  <name>.factory           factory_desc, text form           -> <name>.factoryc
  <name>.collectionproxy   collection_proxy_desc, text form  -> <name>.collectionproxyc
  <name>.buffer            buffer_desc, text form            -> <name>.bufferc
  <name>.mesh              mesh_desc, text form              -> <name>.meshc
  <name>.model             model, text form                  -> <name>.modelc
  <name>.spinemodel        spine_model_desc, text form       -> <name>.spinemodelc
  <name>.rigscene          rig_scene, text form              -> <name>.rigscenec
  <name>.skeleton          skeleton, text form               -> <name>.skeletonc
  <name>.meshset           mesh_set, text form               -> <name>.meshsetc
  <name>.animationset      animation_set, text form          -> <name>.animationsetc
  <name>.particlefx        particle_fx, text form            -> <name>.particlefxc
  <name>.gui               scene_desc, text form             -> <name>.guic
  <name>.gui_script        Lua text                          -> <name>.gui_scriptc (lua_module)
  <name>.sound             sound_desc, text form             -> <name>.soundc
  <name>.wav               a tools/wavgen.py description     -> <name>.wavc (the WAV file it describes)
  <name>.ogg               an Ogg Vorbis file                -> <name>.oggc (copied)
  <name>.collisionobject   collision_object_desc, text form  -> <name>.collisionobjectc
  <name>.convexshape       convex_shape, text form           -> <name>.convexshapec
  <name>.image             a picture as text (tnimage.py)    -> <name>.png, <name>.texturec (texturec)
  <name>.atlas             texture-set description           -> <name>.texturesetc (texturesetc), after
                           every other file, so that the PNGs it names exist
  game.project             project settings                  -> game.projectc (copied)
  <file>.fields            the other lua_module fields of <file>, in text form
Any other file is copied; files named in --skip are left out. In the text
forms HASH("text") stands for the engine's 64-bit hash of the text. A
lua_module's file name is the source's path relative to the folder.

Every game also gets the built-in content of the builtins/ folder at the top
of the tree (the default render script and display profiles and the default
materials under /builtins/, an empty input binding at
/input/game.input_bindingc), except the files the game brings itself under
the same compiled path; --no-builtins leaves it all out.
"""
import argparse
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tnencode import encode, escape, read, substitute_hashes  # noqa: E402
from tnimage import compile_atlas, compile_image  # noqa: E402
from tnshader import wrap  # noqa: E402
from wavgen import render as render_wav  # noqa: E402

MESSAGES = {
    ".collection": ("collectionc", "tnGameObjectTDF.collection_desc", "gameobject/gameobject_desc.proto"),
    ".go": ("goc", "tnGameObjectTDF.prototype_desc", "gameobject/gameobject_desc.proto"),
    ".render": ("renderc", "tnRenderTDF.render_prototype_desc", "render/render.proto"),
    ".material": ("materialc", "tnMaterialTDF.material_desc", "render/material.proto"),
    ".input_binding": ("input_bindingc", "tnInputTDF.input_binding", "input/input.proto"),
    ".gamepads": ("gamepadsc", "tnInputTDF.gamepad_maps", "input/input.proto"),
    ".display_profiles": ("display_profilesc", "tnRenderTDF.display_profiles", "render/render.proto"),
    ".sprite": ("spritec", "tnGameSystemTDF.sprite_desc", "gamesys/sprite.proto"),
    ".tilemap": ("tilemapc", "tnGameSystemTDF.tile_grid", "gamesys/tile.proto"),
    ".label": ("labelc", "tnGameSystemTDF.label_desc", "gamesys/label.proto"),
    ".camera": ("camerac", "tnGameSystemTDF.camera_desc", "gamesys/camera.proto"),
    ".light": ("lightc", "tnGameSystemTDF.light_desc", "gamesys/gamesys.proto"),
    ".factory": ("factoryc", "tnGameSystemTDF.factory_desc", "gamesys/gamesys.proto"),
    ".collectionproxy": ("collectionproxyc", "tnGameSystemTDF.collection_proxy_desc", "gamesys/gamesys.proto"),
    ".buffer": ("bufferc", "tnGameSystemTDF.buffer_desc", "gamesys/buffer.proto"),
    ".mesh": ("meshc", "tnGameSystemTDF.mesh_desc", "gamesys/mesh.proto"),
    ".model": ("modelc", "tnModelTDF.model", "gamesys/model.proto"),
    ".spinemodel": ("spinemodelc", "tnGameSystemTDF.spine_model_desc", "gamesys/spine_model.proto"),
    ".rigscene": ("rigscenec", "tnRigTDF.rig_scene", "rig/rig.proto"),
    ".skeleton": ("skeletonc", "tnRigTDF.skeleton", "rig/rig.proto"),
    ".meshset": ("meshsetc", "tnRigTDF.mesh_set", "rig/rig.proto"),
    ".animationset": ("animationsetc", "tnRigTDF.animation_set", "rig/rig.proto"),
    ".particlefx": ("particlefxc", "tnParticleTDF.particle_fx", "particle/particle.proto"),
    ".gui": ("guic", "tnGuiTDF.scene_desc", "gamesys/gui.proto"),
    ".sound": ("soundc", "tnGameSystemTDF.sound_desc", "gamesys/sound.proto"),
    ".collisionobject": ("collisionobjectc", "tnGameSystemTDF.collision_object_desc", "gamesys/physics.proto"),
    ".convexshape": ("convexshapec", "tnGameSystemTDF.convex_shape", "gamesys/physics.proto"),
}
MODULES = {".script": "scriptc", ".lua": "luac", ".render_script": "render_scriptc", ".gui_script": "gui_scriptc"}
SHADERS = {".vp": "vpc", ".fp": "fpc"}
BUILTINS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "builtins")


def compiled_path(rel):
    """The path in the game folder of what a source at rel compiles to."""
    stem, ext = os.path.splitext(rel)
    if ext in MESSAGES:
        return stem + "." + MESSAGES[ext][0]
    if ext in MODULES:
        return stem + "." + MODULES[ext]
    if ext in SHADERS:
        return stem + "." + SHADERS[ext]
    if ext == ".image":
        return stem + ".texturec"
    if ext == ".atlas":
        return stem + ".texturesetc"
    if rel == "game.project":
        return "game.projectc"
    return rel


def sources(folder, skip):
    """(path, path relative to the folder) of every source of the folder."""
    for root, _, files in os.walk(folder):
        for name in sorted(files):
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            if rel not in skip and not rel.endswith(".fields"):
                yield path, rel


def compile_file(args, path, rel):
    """Compiles one source file of a folder; rel is its path in the folder."""
    stem, ext = os.path.splitext(rel)
    out_dir = os.path.join(args.out, os.path.dirname(rel))
    os.makedirs(out_dir, exist_ok=True)
    data = read(path)
    if ext in MESSAGES:
        out_ext, message, proto = MESSAGES[ext]
        out = os.path.join(args.out, stem + "." + out_ext)
        encode(args.protoc, args.proto_root, message, proto, substitute_hashes(data.decode()), out,
               failure="tngame: protoc failed on %s" % path)
    elif ext in MODULES:
        text = "source {\n  script: %s\n  filename: %s\n}\n" % (escape(data), escape(rel.encode()))
        if os.path.exists(path + ".fields"):
            text += substitute_hashes(read(path + ".fields").decode())
        out = os.path.join(args.out, stem + "." + MODULES[ext])
        encode(args.protoc, args.proto_root, "tnLuaTDF.lua_module", "gameobject/lua.proto", text, out,
               failure="tngame: protoc failed on %s" % path)
    elif ext in SHADERS:
        out = os.path.join(args.out, stem + "." + SHADERS[ext])
        encode(args.protoc, args.proto_root, "tnGraphicsTDF.shader_desc", "graphics/graphics.proto", wrap(data), out,
               failure="tngame: protoc failed on %s" % path)
    elif ext == ".image":
        compile_image(args.texturec, path, os.path.join(args.out, stem + ".png"), os.path.join(args.out, stem + ".texturec"))
    elif ext == ".atlas":
        compile_atlas(args.texturesetc, path, out_dir, os.path.basename(stem), os.path.join(args.out, stem + ".texturesetc"))
    elif ext == ".wav":
        with open(os.path.join(args.out, stem + ".wavc"), "wb") as f:
            f.write(render_wav(path))
    elif ext == ".ogg":
        shutil.copyfile(path, os.path.join(args.out, stem + ".oggc"))
    elif rel == "game.project":
        shutil.copyfile(path, os.path.join(args.out, "game.projectc"))
    else:
        shutil.copyfile(path, os.path.join(args.out, rel))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--protoc", required=True)
    parser.add_argument("--proto-root", required=True)
    parser.add_argument("--src", required=True, action="append", help="a folder of sources (repeatable)")
    parser.add_argument("--out", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("--skip", action="append", default=[], help="a path relative to the folder to leave out")
    parser.add_argument("--texturec", help="the texture compiler, for .image files")
    parser.add_argument("--texturesetc", help="the texture-set compiler, for .atlas files")
    parser.add_argument("--no-builtins", action="store_true", help="leave the built-in content out")
    args = parser.parse_args()

    game = [source for src in args.src for source in sources(src, args.skip)]
    if not args.no_builtins:
        own = set(compiled_path(rel) for _, rel in game)
        for path, rel in sources(BUILTINS, []):
            if compiled_path(rel) not in own:
                compile_file(args, path, rel)
    atlases = []
    for path, rel in game:
        if rel.endswith(".atlas"):
            atlases.append((path, rel))
            continue
        compile_file(args, path, rel)
    for path, rel in atlases:
        compile_file(args, path, rel)
    with open(args.stamp, "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
