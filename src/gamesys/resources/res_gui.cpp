// GUI scene and GUI script resources.
#include "gamesys/resources/res_gui.h"

#include <stdlib.h>
#include <string.h>

#include "gameobject/gameobject_script.h"
#include "gameobject/lua_tdf.h"
#include "gamesys/components/comp_gui.h"
#include "gamesys/gamesys.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_rig_scene.h"
#include "gamesys/resources/res_textureset.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnResource;

    // Bytes the scene record counts for, and an entry of each array.
    static const uint32_t GUI_SCENE_RECORD_SIZE = 168;

    // Estimates memory from array capacities, not sizes, because the storage stays allocated
    // either way. A 1000-byte file with capacities of 2 fonts and 3 textures and no rig scenes or
    // particles counts 1000 + 16 + 48 + 168 = 1232 bytes.
    static uint32_t GuiSceneSize(uint32_t file_size, const GuiSceneResource* resource)
    {
        return file_size + 8 * resource->m_FontMaps.Capacity() + 16 * resource->m_Textures.Capacity() +
               8 * resource->m_RigScenes.Capacity() + 8 * resource->m_ParticlePrototypes.Capacity() + GUI_SCENE_RECORD_SIZE;
    }

    // Treats a null path and an empty one alike as no path, which is how an optional script is
    // recognised.
    static bool IsNamed(const char* path)
    {
        return path && path[0];
    }

    // Hints every path that BuildGuiScene later gets, so the two must be kept in step when a new
    // kind of resource is added. The decoded message is left in m_PreloadData for
    // ResGuiSceneCreate.
    Result ResGuiScenePreload(const PreloadCallbackParams* params)
    {
        tnGuiTDF::SceneDesc* desc = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &desc, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        HintPreload(params->m_HintInfo, desc->m_Material);
        // The script is optional and is skipped here under the same test as in BuildGuiScene.
        if (IsNamed(desc->m_Script))
            HintPreload(params->m_HintInfo, desc->m_Script);
        for (uint32_t i = 0; i < desc->m_Fonts.m_ArrayCount; ++i)
            HintPreload(params->m_HintInfo, desc->m_Fonts[i].m_Font);
        for (uint32_t i = 0; i < desc->m_Textures.m_ArrayCount; ++i)
            HintPreload(params->m_HintInfo, desc->m_Textures[i].m_Texture);
        for (uint32_t i = 0; i < desc->m_SpineScenes.m_ArrayCount; ++i)
            HintPreload(params->m_HintInfo, desc->m_SpineScenes[i].m_SpineScene);
        for (uint32_t i = 0; i < desc->m_Particlefxs.m_ArrayCount; ++i)
            HintPreload(params->m_HintInfo, desc->m_Particlefxs[i].m_Particlefx);
        *params->m_PreloadData = desc;
        return RESULT_OK;
    }

    // Acquires the resource at each entry's path into the array, in order.
    template <typename Entry, typename T>
    static Result GetAll(HFactory factory, const tnTDF::RepeatedField<Entry>& entries, const char* Entry::*path, const char* extension,
                         tnArray<T*>& out)
    {
        // Room for every entry is reserved once, so the pushes below fit without further growth.
        out.SetCapacity(entries.m_ArrayCount);
        for (uint32_t i = 0; i < entries.m_ArrayCount; ++i)
        {
            void* resource = 0;
            const char* text = entries[i].*path;
            // A null path is passed as an empty string, so Get receives a real string in every
            // case.
            Result r = Get(factory, text ? text : "", extension, &resource);
            if (r != RESULT_OK)
                return r;
            // Pushed only after Get succeeded: if the third of five entries fails, the array holds
            // exactly the two references that have to be released. Index i in the array also
            // matches index i in the message.
            out.Push((T*)resource);
        }
        return RESULT_OK;
    }

    // Fills the record step by step and returns at the first failure without undoing anything.
    // This needs a record that starts out cleared, since the cleanup tells what was acquired by
    // non-null pointers and array sizes.
    Result BuildGuiScene(HFactory factory, tnGui::Context* gui_context, tnGuiTDF::SceneDesc* scene_desc, GuiSceneResource* resource)
    {
        // Stored before the first step that can fail, so the cleanup frees the message whichever
        // step stops the build.
        resource->m_SceneDesc = scene_desc;
        Result r = Get(factory, scene_desc->m_Material, "materialc", (void**)&resource->m_Material);
        if (r != RESULT_OK)
            return r;
        // The material is already in the record at this point, so one that fails the check is
        // released with the rest.
        r = CheckWorldSpaceMaterial(WORLD_SPACE_GUI, resource->m_Material);
        if (r != RESULT_OK)
            return r;
        if (IsNamed(scene_desc->m_Script))
        {
            r = Get(factory, scene_desc->m_Script, "gui_scriptc", (void**)&resource->m_Script);
            if (r != RESULT_OK)
                return r;
        }
        // The three lists are chained on r: once one of them fails, the later ones are not
        // started.
        r = GetAll(factory, scene_desc->m_SpineScenes, &tnGuiTDF::SpineSceneDesc::m_SpineScene, "rigscenec", resource->m_RigScenes);
        if (r == RESULT_OK)
            r = GetAll(factory, scene_desc->m_Particlefxs, &tnGuiTDF::ParticleFxDesc::m_Particlefx, "particlefxc", resource->m_ParticlePrototypes);
        if (r == RESULT_OK)
            r = GetAll(factory, scene_desc->m_Fonts, &tnGuiTDF::FontDesc::m_Font, "fontc", resource->m_FontMaps);
        if (r != RESULT_OK)
            return r;

        // A texture entry names a texture set or a plain texture.
        const uint32_t texture_count = scene_desc->m_Textures.m_ArrayCount;
        resource->m_Textures.SetCapacity(texture_count);
        for (uint32_t i = 0; i < texture_count; ++i)
        {
            const char* path = scene_desc->m_Textures[i].m_Texture;
            // The path's type decides both the extension given to Get and how the returned pointer
            // is read below.
            const bool texture_set = path && IsOfType(path, "texturesetc");
            void* texture = 0;
            r = Get(factory, path ? path : "", texture_set ? "texturesetc" : "texturec", &texture);
            if (r != RESULT_OK)
                return r;
            // Starts as a plain texture entry: no set, and the resource pointer itself as the
            // texture handle.
            GuiSceneTexture entry = {0, (tnGraphics::HTexture)texture};
            if (texture_set)
            {
                entry.m_TextureSet = (TextureSetResource*)texture;
                // This texture belongs to the set and no separate reference is taken for it; the
                // one reference held is on the set.
                entry.m_Texture = entry.m_TextureSet->m_Texture;
            }
            resource->m_Textures.Push(entry);
        }

        // The record gets its own copy of the script path, to be released with free. Without a
        // script it is an allocated empty string, not null.
        resource->m_Path = strdup(scene_desc->m_Script ? scene_desc->m_Script : "");
        resource->m_GuiContext = gui_context;
        return RESULT_OK;
    }

    // Works on a complete record as well as on one that BuildGuiScene left half filled: the arrays
    // hold only acquired entries, and the script and material are tested for null.
    void ReleaseGuiSceneResources(HFactory factory, GuiSceneResource* resource)
    {
        for (uint32_t i = 0; i < resource->m_ParticlePrototypes.Size(); ++i)
            Release(factory, resource->m_ParticlePrototypes[i]);
        for (uint32_t i = 0; i < resource->m_RigScenes.Size(); ++i)
            Release(factory, resource->m_RigScenes[i]);
        for (uint32_t i = 0; i < resource->m_FontMaps.Size(); ++i)
            Release(factory, resource->m_FontMaps[i]);
        for (uint32_t i = 0; i < resource->m_Textures.Size(); ++i)
        {
            const GuiSceneTexture& entry = resource->m_Textures[i];
            // Releases the pointer that Get returned for this entry: the set if there is one,
            // otherwise the texture. Releasing the set's texture too would give back a reference
            // the record never took.
            Release(factory, entry.m_TextureSet ? (void*)entry.m_TextureSet : (void*)entry.m_Texture);
        }
        // Emptying the arrays keeps released pointers from being released again, and
        // ResGuiSceneRecreate relies on it when it swaps new contents in.
        resource->m_ParticlePrototypes.SetSize(0);
        resource->m_RigScenes.SetSize(0);
        resource->m_FontMaps.SetSize(0);
        resource->m_Textures.SetSize(0);
        if (resource->m_Script)
            Release(factory, resource->m_Script);
        resource->m_Script = 0;
        FreeMessage(resource->m_SceneDesc);
        resource->m_SceneDesc = 0;
        free(resource->m_Path);
        resource->m_Path = 0;
        if (resource->m_Material)
            Release(factory, resource->m_Material);
        resource->m_Material = 0;
    }

    // Scripts are made in the GUI context's Lua state; a game made without one
    // cannot load them.
    static bool HasGuiContext(const GuiContext* context)
    {
        if (context && context->m_GuiContext && context->m_ScriptContext)
            return true;
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "GUI scripts can not be made without a GUI context.");
        return false;
    }

    // Takes over the message left by ResGuiScenePreload. Once BuildGuiScene is called the record
    // owns it, so the failure path frees it through ReleaseGuiSceneResources and not by a call of
    // its own.
    Result ResGuiSceneCreate(const CreateCallbackParams* params)
    {
        tnGuiTDF::SceneDesc* desc = (tnGuiTDF::SceneDesc*)params->m_PreloadData;
        if (!desc)
            return RESULT_FORMAT_ERROR;
        GuiContext* context = (GuiContext*)params->m_Context;
        // The parentheses value-initialise the record, giving the null pointers and empty arrays
        // that the cleanup depends on.
        GuiSceneResource* resource = new GuiSceneResource();
        Result r = BuildGuiScene(params->m_Factory, context->m_GuiContext, desc, resource);
        if (r != RESULT_OK)
        {
            ReleaseGuiSceneResources(params->m_Factory, resource);
            delete resource;
            return r;
        }
        SetDescriptorResource(params->m_Resource, resource);
        SetResourceSize(params->m_Resource, GuiSceneSize(params->m_BufferSize, resource));
        return RESULT_OK;
    }

    Result ResGuiSceneDestroy(const DestroyCallbackParams* params)
    {
        GuiSceneResource* resource = (GuiSceneResource*)params->m_Resource->m_Resource;
        ReleaseGuiSceneResources(params->m_Factory, resource);
        delete resource;
        return RESULT_OK;
    }

    // Builds the new contents in a temporary record and touches the live one only after everything
    // was acquired, so a failed reload leaves the scene resource as it was. The live record keeps
    // its address, and with it every pointer to the record.
    Result ResGuiSceneRecreate(const RecreateCallbackParams* params)
    {
        const uint32_t file_size = params->m_BufferSize;
        tnGuiTDF::SceneDesc* desc = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &desc, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        GuiContext* context = (GuiContext*)params->m_Context;
        GuiSceneResource next = GuiSceneResource();
        r = BuildGuiScene(params->m_Factory, context->m_GuiContext, desc, &next);
        if (r != RESULT_OK)
        {
            ReleaseGuiSceneResources(params->m_Factory, &next);
            return r;
        }
        GuiSceneResource* resource = (GuiSceneResource*)params->m_Resource->m_Resource;
        // The old references are dropped only now, while next already holds the new ones, so a
        // resource named by both versions keeps at least one reference throughout.
        ReleaseGuiSceneResources(params->m_Factory, resource);
        resource->m_SceneDesc = next.m_SceneDesc;
        resource->m_Script = next.m_Script;
        // Swapping moves the new entries in without copying them. The emptied old arrays end up in
        // next, whose destruction frees their storage but releases no resources.
        resource->m_FontMaps.Swap(next.m_FontMaps);
        resource->m_Textures.Swap(next.m_Textures);
        resource->m_RigScenes.Swap(next.m_RigScenes);
        resource->m_ParticlePrototypes.Swap(next.m_ParticlePrototypes);
        resource->m_Path = next.m_Path;
        resource->m_GuiContext = next.m_GuiContext;
        resource->m_Material = next.m_Material;
        // Computed after the swaps, so that it counts the capacities of the new arrays.
        SetResourceSize(params->m_Resource, GuiSceneSize(file_size, resource));
        return RESULT_OK;
    }

    // ---- GUI script

    Result ResGuiScriptPreload(const PreloadCallbackParams* params)
    {
        tnLuaTDF::LuaModule* module = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &module, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        // A module with fewer resources than names is refused at create.
        uint32_t count = module->m_Modules.m_ArrayCount;
        // Limits the loop to the shorter list so it never reads past the resources: with 3 names
        // and 2 resources, 2 hints are given.
        if (count > module->m_Resources.m_ArrayCount)
            count = module->m_Resources.m_ArrayCount;
        for (uint32_t i = 0; i < count; ++i)
            HintPreload(params->m_HintInfo, module->m_Resources[i]);
        *params->m_PreloadData = module;
        return RESULT_OK;
    }

    // Registers the sub-modules before the source is set on the script. The message is needed up
    // to the size calculation, so one FreeMessage after the branches serves success and failure
    // alike.
    Result ResGuiScriptCreate(const CreateCallbackParams* params)
    {
        tnLuaTDF::LuaModule* module = (tnLuaTDF::LuaModule*)params->m_PreloadData;
        if (!module)
            return RESULT_FORMAT_ERROR;
        // Sub-modules load through the same buffer: keep the size first.
        const uint32_t file_size = params->m_BufferSize;
        GuiContext* context = (GuiContext*)params->m_Context;
        Result r = RESULT_FORMAT_ERROR;
        // HasGuiContext has to come first: the short-circuit keeps a null context from being
        // dereferenced for its script context.
        if (HasGuiContext(context) && tnGameObject::RegisterSubModules(params->m_Factory, context->m_ScriptContext, module))
        {
            tnGui::Script* script = tnGui::NewScript(context->m_GuiContext);
            if (tnGui::SetScript(script, &module->m_Source) == tnGui::RESULT_OK)
            {
                SetDescriptorResource(params->m_Resource, script);
                SetResourceSize(params->m_Resource, ScriptResourceSize(file_size, module));
                r = RESULT_OK;
            }
            else
            {
                // The script has not reached the descriptor yet, so it is deleted here or not at
                // all.
                tnGui::DeleteScript(script);
            }
        }
        FreeMessage(module);
        return r;
    }

    Result ResGuiScriptDestroy(const DestroyCallbackParams* params)
    {
        tnGui::DeleteScript((tnGui::Script*)params->m_Resource->m_Resource);
        return RESULT_OK;
    }

    // Loads the new source into the existing script object rather than making another. Scenes
    // therefore still point to the same script, and that pointer is how the loop below finds them.
    Result ResGuiScriptRecreate(const RecreateCallbackParams* params)
    {
        const uint32_t file_size = params->m_BufferSize;
        tnLuaTDF::LuaModule* module = 0;
        Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &module, RESULT_FORMAT_ERROR);
        if (r != RESULT_OK)
            return r;
        GuiContext* context = (GuiContext*)params->m_Context;
        tnGui::Script* script = (tnGui::Script*)params->m_Resource->m_Resource;
        // The conditions run left to right and stop at the first failure, so the script is not
        // touched unless there is a context and the sub-modules were registered. No scene is
        // reloaded on failure.
        if (!HasGuiContext(context) || !tnGameObject::RegisterSubModules(params->m_Factory, context->m_ScriptContext, module) ||
            tnGui::SetScript(script, &module->m_Source) != tnGui::RESULT_OK)
        {
            FreeMessage(module);
            return RESULT_FORMAT_ERROR;
        }
        for (uint32_t i = 0; i < context->m_Worlds.Size(); ++i)
        {
            const GuiWorld* world = context->m_Worlds[i];
            for (uint32_t j = 0; j < world->m_Components.Size(); ++j)
            {
                tnGui::Scene* scene = world->m_Components[j]->m_Scene;
                // Compares script pointers, so scenes that run another script are left alone.
                if (tnGui::GetSceneScript(scene) == script)
                    tnGui::ReloadScene(scene);
            }
        }
        // ScriptResourceSize takes the message as input, so it must run before the message is
        // freed.
        SetResourceSize(params->m_Resource, ScriptResourceSize(file_size, module));
        FreeMessage(module);
        return RESULT_OK;
    }
}
