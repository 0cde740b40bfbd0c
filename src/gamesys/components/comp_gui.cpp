// GUI components and worlds: scene building from the gui scene resource,
// messages, input, reload, the "material" property, the scene-graph walk of
// the nodes, and the callbacks the GUI context and the scenes call.
#include "gamesys/components/comp_gui.h"

#include <stdlib.h>
#include <string.h>

#include <tnsdk/tlib/assert.h>
#include <tnsdk/tlib/transform.h>

#include "gamesys/components/comp_helpers.h"
#include "gamesys/components/comp_particlefx.h"
#include "gamesys/gamesys.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/resources/res_gui.h"
#include "gamesys/resources/res_rig_scene.h"
#include "gamesys/resources/res_textureset.h"
#include "gamesys/spine_model_tdf.h"
#include "particle/particle.h"
#include "render/display_profiles.h"
#include "render/font_renderer.h"
#include "rig/rig.h"
#include "script/script.h"
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    // Connects GUI scenes to the game object component system. A world owns the rig, particle,
    // script and graphics objects its scenes share, and a component owns one scene. CompGuiCreate
    // builds that scene through SetupGuiScene, which adds the named assets, then the nodes, then
    // the parent links and the layouts. Update, messages and input are afterwards handed on to the
    // scene, and a reload runs the same setup on the emptied scene. The callbacks get back from a
    // scene to its component through the scene's user data.
    static const tnHash64 MESSAGE_ENABLE = tnHashString64("enable");
    static const tnHash64 MESSAGE_DISABLE = tnHashString64("disable");
    static const tnHash64 PROP_MATERIAL = tnHashString64("material");
    static const tnHash64 EXT_MATERIAL = tnHashString64("materialc");

    // Room in a node's texture name: the name, "/", the animation and the terminator.
    static const size_t TEXTURE_NAME_SIZE = 512;
    // Width and height in pixels of the world's white texture; the pixel array in CompGuiNewWorld
    // takes its size from this too.
    static const uint32_t WHITE_TEXTURE_SIZE = 2;

    // The functions set here cast the untyped pointers they receive, so the type has to be
    // registered with a GuiContext as its context and GuiSceneResource objects as its resources.
    void SetGuiCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = CompGuiNewWorld;
        type->m_DeleteWorldFunction = CompGuiDeleteWorld;
        type->m_CreateFunction = CompGuiCreate;
        type->m_DestroyFunction = CompGuiDestroy;
        type->m_InitFunction = CompGuiInit;
        type->m_FinalFunction = CompGuiFinal;
        type->m_AddToUpdateFunction = CompGuiAddToUpdate;
        type->m_UpdateFunction = CompGuiUpdate;
        type->m_RenderFunction = CompGuiRender;
        type->m_OnMessageFunction = CompGuiOnMessage;
        type->m_OnInputFunction = CompGuiOnInput;
        type->m_OnReloadFunction = CompGuiOnReload;
        type->m_GetPropertyFunction = CompGuiGetProperty;
        type->m_SetPropertyFunction = CompGuiSetProperty;
        type->m_IterChildren = CompGuiIterChildren;
        type->m_IterProperties = CompGuiIterProperties;
    }

    // The user data is the component's address, stored as an integer by CompGuiCreate. It can be
    // used from a successful create until CompGuiDestroy deletes the component.
    static GuiComponent* FromUserData(const ComponentUserData* user_data)
    {
        return (GuiComponent*)(uintptr_t)*user_data;
    }

    // Serves the log texts, where a null id would otherwise be passed to a %s format.
    static const char* NodeName(const tnGuiTDF::NodeDesc* desc)
    {
        return desc->m_Id ? desc->m_Id : "unnamed";
    }

    // Null and empty text both count as not set, so callers need no separate null test for
    // optional descriptor fields.
    static bool IsSet(const char* text)
    {
        return text && text[0];
    }

    // ---- worlds

    static void DestroyWorldResources(GuiWorld* world)
    {
        // Each handle is tested before it is freed, so a world that lacks one of these objects can
        // still be torn down.
        if (world->m_ParticleContext)
            tnParticle::DestroyContext(world->m_ParticleContext);
        if (world->m_VertexDeclaration)
            tnGraphics::DeleteVertexDeclaration(world->m_VertexDeclaration);
        if (world->m_VertexBuffer)
            tnGraphics::DeleteVertexBuffer(world->m_VertexBuffer);
        if (world->m_WhiteTexture)
            tnGraphics::DeleteTexture(world->m_WhiteTexture);
        if (world->m_RigContext)
            tnRig::DeleteContext(world->m_RigContext);
        if (world->m_ScriptWorld)
            tnScript::DestroyScriptWorld(world->m_ScriptWorld);
    }

    // Looks the world up by address. Finding nothing is a normal outcome, because a world made
    // while the list was full was never stored.
    static void RemoveWorld(GuiContext* context, GuiWorld* world)
    {
        for (uint32_t i = 0; i < context->m_Worlds.Size(); ++i)
        {
            if (context->m_Worlds[i] == world)
            {
                // The last entry moves into the gap, so the order of the worlds is not kept.
                // Returning at once ends the loop before it goes on over the changed array.
                context->m_Worlds.EraseSwap(i);
                return;
            }
        }
    }

    // Makes the world and the objects its scenes will share. The rig context comes first among
    // these, so its failure path has only the list entry and the world itself to undo. The world
    // is handed out through m_World only at the very end, after everything has been created.
    CreateResult CompGuiNewWorld(const ComponentNewWorldParams* params)
    {
        GuiContext* context = (GuiContext*)params->m_Context;
        GuiWorld* world = new GuiWorld();
        // A full list does not stop the creation. The world is then simply not listed, and
        // RemoveWorld will find nothing to erase for it.
        if (context->m_Worlds.Full())
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                         "The gui world could not be stored since the buffer is full (%d). Reload will not work for the scenes in this world.",
                         (int)context->m_Worlds.Size());
        else
            context->m_Worlds.Push(world);

        tnRig::NewContextParams rig_params;
        rig_params.m_Context = &world->m_RigContext;
        rig_params.m_MaxRigInstanceCount = context->m_MaxSpineCount;
        const tnRig::Result rig_result = tnRig::NewContext(rig_params);
        if (rig_result != tnRig::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Unable to create gui rig context: %d", (int)rig_result);
            world->m_RigContext = 0;
            // The world may already be in the context's list, so it has to come out before the
            // delete or the list would keep a dangling pointer.
            RemoveWorld(context, world);
            delete world;
            return CREATE_RESULT_UNKNOWN_ERROR;
        }

        // This capacity is the limit on components in the world: CompGuiCreate refuses to add one
        // once the array is full.
        world->m_Components.SetCapacity(context->m_MaxGuiComponents);
        tnGraphics::HContext graphics_context = tnRender::GetGraphicsContext(context->m_RenderContext);
        // Three floats of position, two of texture coordinate and four of colour make 9 floats, or
        // 9 * 4 = 36 bytes for a tightly packed vertex. Vertices written for this declaration must
        // keep the same order and sizes.
        const tnGraphics::VertexElement elements[] = {
            {"position", 0, 3, tnGraphics::TYPE_FLOAT, false},
            {"texcoord0", 1, 2, tnGraphics::TYPE_FLOAT, false},
            {"color", 2, 4, tnGraphics::TYPE_FLOAT, true},
        };
        world->m_VertexDeclaration = tnGraphics::NewVertexDeclaration(graphics_context, elements, sizeof(elements) / sizeof(elements[0]));
        // Starts with no size and no data; the stream usage tells the graphics driver that the
        // contents will be replaced often.
        world->m_VertexBuffer = tnGraphics::NewVertexBuffer(graphics_context, 0, 0, tnGraphics::BUFFER_USAGE_STREAM_DRAW);
        world->m_ClientVertexBuffer.SetCapacity(512);

        tnGraphics::TextureCreationParams creation;
        creation.m_Type = tnGraphics::TEXTURE_TYPE_2D;
        creation.m_Width = creation.m_OriginalWidth = WHITE_TEXTURE_SIZE;
        creation.m_Height = creation.m_OriginalHeight = WHITE_TEXTURE_SIZE;
        world->m_WhiteTexture = tnGraphics::NewTexture(graphics_context, creation);
        // RGBA takes four bytes a pixel, so this is 2 * 2 * 4 = 16 bytes. Filling them all with
        // 0xff makes every pixel opaque white.
        uint8_t white[WHITE_TEXTURE_SIZE * WHITE_TEXTURE_SIZE * 4];
        memset(white, 0xff, sizeof(white));
        tnGraphics::TextureParams texture;
        texture.m_Format = tnGraphics::TEXTURE_FORMAT_RGBA;
        texture.m_MinFilter = tnGraphics::TEXTURE_FILTER_NEAREST;
        texture.m_MagFilter = tnGraphics::TEXTURE_FILTER_NEAREST;
        texture.m_UWrap = tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        texture.m_VWrap = tnGraphics::TEXTURE_WRAP_CLAMP_TO_EDGE;
        texture.m_Data = white;
        texture.m_DataSize = sizeof(white);
        texture.m_Width = WHITE_TEXTURE_SIZE;
        texture.m_Height = WHITE_TEXTURE_SIZE;
        tnGraphics::SetTexture(world->m_WhiteTexture, texture);

        world->m_GuiRenderObjects.SetCapacity(128);
        world->m_MaxParticleFXCount = context->m_MaxParticleFXCount;
        world->m_MaxParticleCount = context->m_MaxParticleCount;
        // One particle context serves all scenes of the world. The effect limit is also kept on
        // the world, because CompGuiCreate passes it on to each new scene.
        world->m_ParticleContext = tnParticle::CreateContext(world->m_MaxParticleFXCount, world->m_MaxParticleCount);
        world->m_ScriptWorld = tnScript::CreateScriptWorld(context->m_ScriptContext);
        *params->m_World = world;
        return CREATE_RESULT_OK;
    }

    // The world leaves the context's list before it is freed, so the list never points to a
    // deleted world. Components are expected to have gone through CompGuiDestroy by now; those
    // still present are counted in a warning and deleted here.
    CreateResult CompGuiDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        GuiContext* context = (GuiContext*)params->m_Context;
        GuiWorld* world = (GuiWorld*)params->m_World;
        RemoveWorld(context, world);
        if (!world->m_Components.Empty())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "%d gui component(s) were not destroyed at gui context destruction.",
                         (int)world->m_Components.Size());
            for (GuiComponent* component : world->m_Components)
            {
                tnGui::DeleteScene(component->m_Scene);
                delete component;
            }
        }
        // Comes after the leftover scenes are deleted, since they were created with the rig
        // context, particle context and script world that are freed here.
        DestroyWorldResources(world);
        delete world;
        return CREATE_RESULT_OK;
    }

    // ---- scene building

    static bool ApplyTexture(tnGui::Scene* scene, tnGui::HNode node, const tnGuiTDF::NodeDesc* desc)
    {
        // The text names a texture, optionally followed by a slash and an animation. For example,
        // "atlas/run" sets the texture "atlas" and plays "run", while "atlas" alone sets the
        // texture and plays nothing.
        const char* text = desc->m_Texture;
        if (!IsSet(text))
        {
            // The empty name is set explicitly, because this also runs on existing nodes when the
            // layout changes, and the texture of the former layout would otherwise stay.
            tnGui::SetNodeTexture(scene, node, "");
            return true;
        }
        const size_t length = strlen(text);
        // The limit includes the terminator, so 511 characters still fit. A text of 512 characters
        // is refused, and the message reports 512 - 511 = 1 character too many.
        if (length >= TEXTURE_NAME_SIZE)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "The texture/animation '%s' could not be set for '%s', name too long by %zu characters (max %zu).", text,
                         NodeName(desc), length - (TEXTURE_NAME_SIZE - 1), TEXTURE_NAME_SIZE);
            return false;
        }
        char name[TEXTURE_NAME_SIZE];
        tnStrCopy(name, text, sizeof(name));
        char* animation = strchr(name, '/');
        // Overwriting the first slash with a terminator splits the local copy into two strings in
        // the same buffer. The resource's own text is not touched, and later slashes remain part
        // of the animation name.
        if (animation)
            *animation++ = 0;
        tnGui::Result r = tnGui::SetNodeTexture(scene, node, name);
        if (r != tnGui::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The texture '%s' could not be set for '%s', result: %d.", name, NodeName(desc),
                         (int)r);
            return false;
        }
        if (!animation)
            return true;
        r = tnGui::PlayNodeFlipbookAnim(scene, node, animation, 0.0f, 1.0f, 0, 0, 0);
        if (r != tnGui::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The texture animation '%s' in texture '%s' could not be set for '%s', result: %d.",
                         animation, name, NodeName(desc), (int)r);
            // The texture is already set at this point and stays so. The false answer makes
            // SetNodeFromDesc fail, which ends SetupGuiScene, whereas ApplyLayoutDesc disregards
            // it.
            return false;
        }
        return true;
    }

    static Vector4 ToVector4(const tnVMathTDF::Vector4& v)
    {
        return Vector4(v.m_X, v.m_Y, v.m_Z, v.m_W);
    }

    // The descriptor keeps alpha in a field of its own, so the fourth component of the colour
    // vector is ignored and replaced by it.
    static Vector4 WithAlpha(const tnVMathTDF::Vector4& v, float alpha)
    {
        return Vector4(v.m_X, v.m_Y, v.m_Z, alpha);
    }

    // A null text hashes like an empty one, so an unset skin, animation or effect needs no special
    // case in the callers.
    static tnHash64 HashOf(const char* text)
    {
        return tnHashString64(text ? text : "");
    }

    // Writes a descriptor onto an existing node, both when SetupGuiScene creates it and when
    // ApplyLayoutDesc switches its layout. Unset textures, layers, texts and fonts are therefore
    // written as empty instead of being skipped, so that nothing lingers from the former layout.
    // The answer is false for a texture problem or a template node; a layer that cannot be set is
    // only logged.
    bool SetNodeFromDesc(tnGui::Scene* scene, tnGui::HNode node, const tnGuiTDF::NodeDesc* desc)
    {
        bool result = true;
        tnGui::SetNodePosition(scene, node, Point3(desc->m_Position.m_X, desc->m_Position.m_Y, desc->m_Position.m_Z));
        tnGui::SetNodeProperty(scene, node, tnGui::PROPERTY_ROTATION, ToVector4(desc->m_Rotation));
        tnGui::SetNodeProperty(scene, node, tnGui::PROPERTY_SCALE, ToVector4(desc->m_Scale));
        tnGui::SetNodeProperty(scene, node, tnGui::PROPERTY_SIZE, ToVector4(desc->m_Size));
        tnGui::SetNodeProperty(scene, node, tnGui::PROPERTY_COLOR, WithAlpha(desc->m_Color, desc->m_Alpha));
        tnGui::SetNodeProperty(scene, node, tnGui::PROPERTY_OUTLINE, WithAlpha(desc->m_Outline, desc->m_OutlineAlpha));
        tnGui::SetNodeProperty(scene, node, tnGui::PROPERTY_SHADOW, WithAlpha(desc->m_Shadow, desc->m_ShadowAlpha));
        tnGui::SetNodeProperty(scene, node, tnGui::PROPERTY_SLICE9, ToVector4(desc->m_Slice9));
        tnGui::SetNodeSizeMode(scene, node, (tnGui::SizeMode)desc->m_SizeMode);

        // The failure is remembered instead of returned, so the rest of the node is still filled
        // in and its other errors reach the log in the same run.
        if (!ApplyTexture(scene, node, desc))
            result = false;

        if (IsSet(desc->m_Layer))
        {
            const tnGui::Result r = tnGui::SetNodeLayer(scene, node, desc->m_Layer);
            if (r != tnGui::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The layer '%s' could not be set for the '%s', result: %d.", desc->m_Layer,
                             NodeName(desc), (int)r);
                // Falls back to the empty layer and leaves the result alone, so an unknown layer
                // does not make the whole scene fail as an unknown texture does.
                tnGui::SetNodeLayer(scene, node, "");
            }
        }
        else
        {
            tnGui::SetNodeLayer(scene, node, "");
        }

        tnGui::BlendMode blend_mode = (tnGui::BlendMode)desc->m_BlendMode;
        // Both additive modes end up as the plain one, so a node never receives
        // BLEND_MODE_ADD_ALPHA from a descriptor.
        if (blend_mode == tnGui::BLEND_MODE_ADD_ALPHA)
            blend_mode = tnGui::BLEND_MODE_ADD;
        tnGui::SetNodeBlendMode(scene, node, blend_mode);
        tnGui::SetNodePivot(scene, node, (tnGui::Pivot)desc->m_Pivot);
        tnGui::SetNodeXAnchor(scene, node, (tnGui::XAnchor)desc->m_Xanchor);
        tnGui::SetNodeYAnchor(scene, node, (tnGui::YAnchor)desc->m_Yanchor);
        tnGui::SetNodeAdjustMode(scene, node, (tnGui::AdjustMode)desc->m_AdjustMode);
        tnGui::SetNodeInheritAlpha(scene, node, desc->m_InheritAlpha);
        tnGui::SetNodeClippingMode(scene, node, (tnGui::ClippingMode)desc->m_ClippingMode);
        tnGui::SetNodeClippingVisible(scene, node, desc->m_ClippingVisible);
        tnGui::SetNodeClippingInverted(scene, node, desc->m_ClippingInverted);
        if (desc->m_SpineNodeChild)
            tnGui::SetNodeIsBone(scene, node, true);

        // Only the fields that belong to the node's own type are applied. Types without a case
        // need nothing beyond the shared properties set above.
        switch (desc->m_Type)
        {
        case tnGuiTDF::TYPE_TEXT:
            tnGui::SetNodeText(scene, node, desc->m_Text ? desc->m_Text : "");
            tnGui::SetNodeFont(scene, node, desc->m_Font ? desc->m_Font : "");
            tnGui::SetNodeLineBreak(scene, node, desc->m_LineBreak);
            tnGui::SetNodeTextLeading(scene, node, desc->m_TextLeading);
            tnGui::SetNodeTextTracking(scene, node, desc->m_TextTracking);
            break;
        case tnGuiTDF::TYPE_PIE:
            // The descriptor's count is signed. A negative one is raised to 0, because a plain
            // cast would turn -1 into 4294967295 vertices.
            tnGui::SetNodePerimeterVertices(scene, node, desc->m_PerimeterVertices < 0 ? 0u : (uint32_t)desc->m_PerimeterVertices);
            tnGui::SetNodeInnerRadius(scene, node, desc->m_InnerRadius);
            tnGui::SetNodeOuterBounds(scene, node, (tnGui::PieBounds)desc->m_OuterBounds);
            tnGui::SetNodePieFillAngle(scene, node, desc->m_PieFillAngle);
            break;
        case tnGuiTDF::TYPE_TEMPLATE:
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Template nodes are not supported in run-time '%s', result: %d.", NodeName(desc),
                         (int)tnGui::RESULT_INVAL_ERROR);
            // Makes the caller give up the scene: a template node left in the scene data cannot be
            // shown at run time.
            result = false;
            break;
        case tnGuiTDF::TYPE_SPINE:
            tnGui::SetNodeSpineScene(scene, node, desc->m_SpineScene ? desc->m_SpineScene : "", HashOf(desc->m_SpineSkin),
                                     HashOf(desc->m_SpineDefaultAnimation), false);
            break;
        case tnGuiTDF::TYPE_PARTICLEFX:
            tnGui::SetNodeParticlefx(scene, node, HashOf(desc->m_Particlefx));
            break;
        default:
            break;
        }
        // Has to come last, so that the reset point is taken from the node with all of the
        // descriptor's values in place.
        tnGui::SetNodeResetPoint(scene, node);
        return result;
    }

    // Passed to tnGui::SetLayout, which hands back the untyped descriptors that SetupGuiScene
    // registered with SetNodeLayoutDesc; hence the cast. The result is dropped because the
    // callback has no way to report it, and errors have been logged by then.
    static void ApplyLayoutDesc(tnGui::Scene* scene, tnGui::HNode node, const void* desc)
    {
        SetNodeFromDesc(scene, node, (const tnGuiTDF::NodeDesc*)desc);
    }

    // The ids of the scene's layouts, the default one first; false when one cannot be had.
    static bool CollectLayoutIds(tnGui::Scene* scene, tnArray<uint64_t>* ids)
    {
        const uint16_t count = tnGui::GetLayoutCount(scene);
        // Push needs the room to be there, so one slot for each layout is set aside before the
        // loop.
        ids->SetCapacity(count);
        for (uint16_t i = 0; i < count; ++i)
        {
            tnHash64 id = 0;
            const tnGui::Result r = tnGui::GetLayoutId(scene, i, &id);
            if (r != tnGui::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "GetLayoutId failed(%d). Index out of range", (int)r);
                // The list may hold some ids already, but BestLayout answers 0 in this case and
                // does not use them.
                return false;
            }
            ids->Push(id);
        }
        return true;
    }

    // The layout of the display profile that fits the size best, or 0 for none.
    static tnHash64 BestLayout(tnGui::Scene* scene, uint32_t width, uint32_t height, uint32_t dpi)
    {
        tnRender::DisplayProfiles* profiles = (tnRender::DisplayProfiles*)tnGui::GetDisplayProfiles(scene);
        tnArray<uint64_t> ids;
        // With no display profiles there is nothing to choose from. Callers read 0 as no choice
        // and leave the scene's layout and resolution as they are.
        if (!profiles || !CollectLayoutIds(scene, &ids))
            return 0;
        return tnRender::GetOptimalDisplayProfile(profiles, width, height, dpi, &ids);
    }

    // Takes the layout with the profile's reference size; false when the profile has no size.
    static bool SelectLayout(tnGui::Scene* scene, tnHash64 layout)
    {
        tnRender::DisplayProfileDesc profile;
        // The profile is looked up before anything is changed, so on failure the scene keeps both
        // its resolution and its layout.
        if (tnRender::GetDisplayProfileDesc((tnRender::DisplayProfiles*)tnGui::GetDisplayProfiles(scene), layout, profile) !=
            tnRender::RESULT_OK)
            return false;
        tnGui::SetSceneResolution(scene, profile.m_Width, profile.m_Height);
        // The node descriptors of this layout must have been registered with SetNodeLayoutDesc by
        // now, as they are what ApplyLayoutDesc is given to apply.
        tnGui::SetLayout(scene, layout, ApplyLayoutDesc);
        return true;
    }

    // The order matters: nodes refer to fonts, textures, layers and other assets by name, so those
    // are added first. Parents are linked once all nodes exist, and a layout is picked only after
    // its descriptors are registered. An asset that cannot be added ends the setup at once and
    // leaves the scene half built; CompGuiCreate then deletes the scene, and CompGuiOnReload does
    // not initialize it.
    bool SetupGuiScene(tnGui::Scene* scene, GuiSceneResource* resource)
    {
        const tnGuiTDF::SceneDesc* desc = resource->m_SceneDesc;
        tnGui::SetSceneScript(scene, resource->m_Script);
        tnGui::SetSceneAdjustReference(scene, (tnGui::AdjustReference)desc->m_AdjustReference);

        for (uint32_t i = 0; i < desc->m_Fonts.m_ArrayCount; ++i)
        {
            // The resource's arrays run parallel to the descriptor's lists, so index i means the
            // same font in both. The spine scenes, particle effects and textures below rely on the
            // same pairing.
            const tnGui::Result r = tnGui::AddFont(scene, desc->m_Fonts[i].m_Name, resource->m_FontMaps[i]);
            if (r != tnGui::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to add font '%s' to scene (%d)", desc->m_Fonts[i].m_Name, (int)r);
                return false;
            }
        }
        for (uint32_t i = 0; i < desc->m_SpineScenes.m_ArrayCount; ++i)
        {
            const tnGui::Result r = tnGui::AddSpineScene(scene, desc->m_SpineScenes[i].m_Name, resource->m_RigScenes[i]);
            if (r != tnGui::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to add spine scene '%s' to GUI scene (%d)",
                             desc->m_SpineScenes[i].m_Name, (int)r);
                return false;
            }
        }
        for (uint32_t i = 0; i < desc->m_Particlefxs.m_ArrayCount; ++i)
        {
            const tnGui::Result r = tnGui::AddParticlefx(scene, desc->m_Particlefxs[i].m_Name, resource->m_ParticlePrototypes[i]);
            if (r != tnGui::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to add particlefx '%s' to GUI scene (%d)",
                             desc->m_Particlefxs[i].m_Name, (int)r);
                return false;
            }
        }
        for (uint32_t i = 0; i < desc->m_Textures.m_ArrayCount; ++i)
        {
            const GuiSceneTexture& entry = resource->m_Textures[i];
            const uint32_t width = tnGraphics::GetOriginalTextureWidth(entry.m_Texture);
            const uint32_t height = tnGraphics::GetOriginalTextureHeight(entry.m_Texture);
            // An entry with a texture set is added as the set, which is the type
            // GuiFetchTextureSetAnim casts its source to when it looks for animations. A plain
            // texture is added as itself. The size comes from the texture in both cases.
            const tnGui::Result r =
                entry.m_TextureSet
                    ? tnGui::AddTexture(scene, desc->m_Textures[i].m_Name, entry.m_TextureSet, tnGui::NODE_TEXTURE_TYPE_TEXTURE_SET, width, height)
                    : tnGui::AddTexture(scene, desc->m_Textures[i].m_Name, entry.m_Texture, tnGui::NODE_TEXTURE_TYPE_TEXTURE, width, height);
            if (r != tnGui::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to add texture '%s' to scene (%d)", desc->m_Textures[i].m_Name, (int)r);
                return false;
            }
        }
        for (uint32_t i = 0; i < desc->m_Layers.m_ArrayCount; ++i)
        {
            const tnGui::Result r = tnGui::AddLayer(scene, desc->m_Layers[i].m_Name);
            if (r != tnGui::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to add layer '%s' to scene (%d)", desc->m_Layers[i].m_Name, (int)r);
                return false;
            }
        }
        const uint32_t layout_count = desc->m_Layouts.m_ArrayCount;
        const uint32_t node_count = desc->m_Nodes.m_ArrayCount;
        if (layout_count)
        {
            // Room for the layouts is reserved from the node and layout counts before the first
            // layout is added; a scene without layouts skips this.
            tnGui::AllocateLayouts(scene, node_count, layout_count);
            for (uint32_t i = 0; i < layout_count; ++i)
            {
                const tnGui::Result r = tnGui::AddLayout(scene, desc->m_Layouts[i].m_Name);
                if (r != tnGui::RESULT_OK)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unable to add layout '%s' to scene (%d)", desc->m_Layouts[i].m_Name,
                                 (int)r);
                    return false;
                }
            }
        }

        bool result = true;
        for (uint32_t i = 0; i < node_count; ++i)
        {
            const tnGuiTDF::NodeDesc* node_desc = &desc->m_Nodes[i];
            const Point3 position(node_desc->m_Position.m_X, node_desc->m_Position.m_Y, node_desc->m_Position.m_Z);
            const Vector3 size(node_desc->m_Size.m_X, node_desc->m_Size.m_Y, node_desc->m_Size.m_Z);
            const tnGui::HNode node = tnGui::NewNode(scene, position, size, (tnGui::NodeType)node_desc->m_Type);
            // One node that cannot be created does not stop the loop, so the others are still set
            // up. The scene fails all the same, and the parent pass is skipped.
            if (!node)
            {
                result = false;
                continue;
            }
            // The passes for parents and layouts find nodes by this id. A node without one gets no
            // parent and keeps its default descriptor in every layout.
            if (node_desc->m_Id)
                tnGui::SetNodeId(scene, node, node_desc->m_Id);
            if (!SetNodeFromDesc(scene, node, node_desc))
                return false;
            // The default descriptor is registered for the whole index range, both ends included:
            // with two named layouts that is 0 to 2, where 0 is the default layout. The layout
            // pass below then replaces single entries.
            if (layout_count)
                tnGui::SetNodeLayoutDesc(scene, node, node_desc, 0, (uint16_t)layout_count);
        }

        // Every parent is looked for before the failure is answered.
        if (result)
        {
            // This is a pass of its own because a node may name a parent that stands later in the
            // list and does not exist while the nodes are being created.
            for (uint32_t i = 0; i < node_count; ++i)
            {
                const tnGuiTDF::NodeDesc* node_desc = &desc->m_Nodes[i];
                if (!node_desc->m_Id)
                    continue;
                const tnGui::HNode node = tnGui::GetNodeById(scene, node_desc->m_Id);
                tnGui::HNode parent = 0;
                if (IsSet(node_desc->m_Parent))
                {
                    parent = tnGui::GetNodeById(scene, node_desc->m_Parent);
                    if (!parent)
                    {
                        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The parent '%s' could not be found in the scene.", node_desc->m_Parent);
                        result = false;
                    }
                }
                // When no parent is named, or the named one is missing, parent is still 0 and the
                // node is placed at the root.
                if (node)
                    tnGui::SetNodeParent(scene, node, parent, false);
            }
        }

        for (uint32_t l = 0; l < layout_count; ++l)
        {
            const tnGuiTDF::LayoutDesc& layout = desc->m_Layouts[l];
            // The index is looked up by name and not taken from l, because the default layout
            // occupies the first index and the named ones come after it.
            const uint16_t index = tnGui::GetLayoutIndex(scene, tnHashString64(layout.m_Name));
            for (uint32_t i = 0; i < layout.m_Nodes.m_ArrayCount; ++i)
            {
                const tnGuiTDF::NodeDesc* node_desc = &layout.m_Nodes[i];
                const tnGui::HNode node = node_desc->m_Id ? tnGui::GetNodeById(scene, node_desc->m_Id) : 0;
                if (!node)
                {
                    tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The default node for '%s' could not be found in the scene.",
                                 NodeName(node_desc));
                    // An override without a matching node is logged and passed over; unlike a
                    // missing parent, it does not make the scene fail.
                    continue;
                }
                // First and last index are the same, so this replaces the default descriptor for
                // this one layout and leaves the node's other layouts alone.
                tnGui::SetNodeLayoutDesc(scene, node, node_desc, index, index);
            }
        }

        if (layout_count)
        {
            uint32_t width = 0, height = 0;
            tnGui::GetPhysicalResolution(scene, &width, &height);
            // The nodes carry their default values up to here. If no layout fits, or its profile
            // cannot be read, they keep them, and the setup does not count that as a failure.
            const tnHash64 layout = BestLayout(scene, width, height, 0);
            if (layout && layout != tnHashString64(""))
                SelectLayout(scene, layout);
        }
        return result;
    }

    // ---- components

    CreateResult CompGuiCreate(const ComponentCreateParams* params)
    {
        GuiWorld* world = (GuiWorld*)params->m_World;
        GuiSceneResource* resource = (GuiSceneResource*)params->m_Resource;
        // This check and the one on the node count come before any allocation, so their early
        // returns have nothing to clean up.
        if (world->m_Components.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN,
                         "Gui component could not be created since the buffer is full (%d). Tweak \"%s\" in the config file.",
                         (int)world->m_Components.Capacity(), "gui.max_count");
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        const tnGuiTDF::SceneDesc* desc = resource->m_SceneDesc;
        if (desc->m_MaxNodes > MAX_GUI_NODES)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Gui scene could not be created since max_nodes (%u) is above the limit of %d.",
                         (unsigned)desc->m_MaxNodes, (int)MAX_GUI_NODES);
            return CREATE_RESULT_UNKNOWN_ERROR;
        }

        GuiComponent* component = new GuiComponent();
        component->m_Resource = resource;
        // GuiGetURLCallback later builds the component's URL from this instance and the component
        // index.
        component->m_Instance = params->m_Instance;
        component->m_ComponentIndex = params->m_ComponentIndex;
        // A new component is enabled at once, yet CompGuiUpdate passes over it until
        // CompGuiAddToUpdate has set the other flag.
        component->m_Enabled = 1;

        tnGui::NewSceneParams scene_params;
        scene_params.m_MaxNodes = desc->m_MaxNodes;
        scene_params.m_MaxAnimations = 1024;
        scene_params.m_MaxTextures = 128;
        scene_params.m_MaxFonts = 64;
        scene_params.m_MaxSpineScenes = 128;
        // Each scene may use up to the world's full number of effects, but they all draw on the
        // one particle context shared by the world.
        scene_params.m_MaxLiveParticlefx = world->m_MaxParticleFXCount;
        scene_params.m_RigContext = world->m_RigContext;
        scene_params.m_ParticlefxContext = world->m_ParticleContext;
        scene_params.m_ScriptWorld = world->m_ScriptWorld;
        // SceneComponent reads this pointer back, which is how a callback that receives only a
        // scene finds the game object behind it.
        scene_params.m_UserData = component;
        scene_params.m_FetchTextureSetAnimCallback = GuiFetchTextureSetAnim;
        scene_params.m_FetchRigSceneDataCallback = GuiFetchRigSceneData;
        scene_params.m_SpineEventCallback = GuiSpineEvent;
        scene_params.m_OnWindowResizeCallback = GuiOnWindowResize;
        component->m_Scene = tnGui::NewScene(resource->m_GuiContext, &scene_params);
        // Neither the world nor the user data refers to the component yet, so deleting the scene
        // and the component undoes everything.
        if (!SetupGuiScene(component->m_Scene, resource))
        {
            tnGui::DeleteScene(component->m_Scene);
            delete component;
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        *params->m_UserData = (uintptr_t)component;
        // The check for a full array at the top guarantees that there is room for this entry.
        world->m_Components.Push(component);
        return CREATE_RESULT_OK;
    }

    CreateResult CompGuiDestroy(const ComponentDestroyParams* params)
    {
        GuiWorld* world = (GuiWorld*)params->m_World;
        GuiComponent* component = FromUserData(params->m_UserData);
        // m_Material holds only an override set through the material property. The resource's own
        // material belongs to the resource and is not released here.
        if (component->m_Material)
            tnResource::Release(GetInstanceFactory(params->m_Instance), component->m_Material);
        // The textures the scripts made go with the scene.
        RenderGuiContext context;
        // The texture callbacks take the same context type as rendering does; only the render
        // context and the world are filled in here, and the rest stays zero.
        memset((void*)&context, 0, sizeof(context));
        context.m_RenderContext = ((GuiContext*)params->m_Context)->m_RenderContext;
        context.m_GuiWorld = world;
        tnGui::RenderSceneParams texture_params;
        texture_params.m_NewTexture = GuiNewTexture;
        texture_params.m_DeleteTexture = GuiDeleteTexture;
        texture_params.m_SetTextureData = GuiSetTextureData;
        // Works on the living scene, so it has to come before DeleteScene.
        tnGui::DeleteDynamicTextures(component->m_Scene, texture_params, &context);
        tnGui::DeleteScene(component->m_Scene);
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            if (world->m_Components[i] == component)
            {
                // The last component moves into the gap, which can change the order in which
                // CompGuiUpdate visits the scenes. A component is stored once, so the search ends
                // here.
                world->m_Components.EraseSwap(i);
                break;
            }
        }
        delete component;
        return CREATE_RESULT_OK;
    }

    // Starts the scene that CompGuiCreate built. The engine gets a general error on failure, so
    // the GUI's own result code is found only in the log.
    CreateResult CompGuiInit(const ComponentInitParams* params)
    {
        const tnGui::Result r = tnGui::InitScene(FromUserData(params->m_UserData)->m_Scene);
        if (r != tnGui::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error when initializing gui component: %d.", (int)r);
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        return CREATE_RESULT_OK;
    }

    // Ends the scene's run but does not free it; the scene and the component live on until
    // CompGuiDestroy.
    CreateResult CompGuiFinal(const ComponentFinalParams* params)
    {
        const tnGui::Result r = tnGui::FinalScene(FromUserData(params->m_UserData)->m_Scene);
        if (r != tnGui::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error when finalizing gui component: %d.", (int)r);
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        return CREATE_RESULT_OK;
    }

    CreateResult CompGuiAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        FromUserData(params->m_UserData)->m_AddedToUpdate = 1;
        return CREATE_RESULT_OK;
    }

    // Steps the script world, the rigs and the particles once for the whole world and then updates
    // the scenes one by one. The shared steps do not look at the component flags, so they also
    // advance while some or all of the components are disabled.
    UpdateResult CompGuiUpdate(const ComponentsUpdateParams* params, ComponentsUpdateResult*)
    {
        TN_PROFILE("Gui", "Update");
        GuiWorld* world = (GuiWorld*)params->m_World;
        const float dt = params->m_UpdateContext->m_DT;
        tnScript::StepScriptWorld(world->m_ScriptWorld, dt);
        tnRig::Update(world->m_RigContext, dt);
        world->m_DT = dt;
        tnParticle::Update(world->m_ParticleContext, dt, CompParticleFXFetchAnimation);
        // The size is read again at each step and the component is fetched by index, so the loop
        // stays inside the array even if its size changes during UpdateScene.
        for (uint32_t i = 0; i < world->m_Components.Size(); ++i)
        {
            GuiComponent* component = world->m_Components[i];
            if (component->m_Enabled && component->m_AddedToUpdate)
                tnGui::UpdateScene(component->m_Scene, dt);
        }
        return UPDATE_RESULT_OK;
    }

    // Enable and disable messages are noted here and still passed on, so the scene receives them
    // as well. Disabled components go on getting messages. A failed dispatch is logged and does
    // not turn into an update error.
    UpdateResult CompGuiOnMessage(const ComponentOnMessageParams* params)
    {
        GuiComponent* component = FromUserData(params->m_UserData);
        tnMessage::Message* message = params->m_Message;
        if (message->m_Id == MESSAGE_ENABLE)
            component->m_Enabled = 1;
        else if (message->m_Id == MESSAGE_DISABLE)
            component->m_Enabled = 0;
        const tnGui::Result r = tnGui::DispatchMessage(component->m_Scene, message);
        if (r != tnGui::RESULT_OK)
            LogMessageError(message, "Error when dispatching message to gui scene: %d.", (int)r);
        return UPDATE_RESULT_OK;
    }

    // Starts from a zeroed record, so touches and text beyond the copied counts read as zero. Both
    // counts are limited to the size of the GUI's arrays before their memcpy, because a larger one
    // would write past the record.
    void ToGuiInputAction(const InputAction* action, tnGui::InputAction* out)
    {
        memset((void*)out, 0, sizeof(*out));
        out->m_ActionId = action->m_ActionId;
        out->m_Value = action->m_Value;
        out->m_X = action->m_X;
        out->m_Y = action->m_Y;
        out->m_DX = action->m_DX;
        out->m_DY = action->m_DY;
        out->m_ScreenX = action->m_ScreenX;
        out->m_ScreenY = action->m_ScreenY;
        out->m_ScreenDX = action->m_ScreenDX;
        out->m_ScreenDY = action->m_ScreenDY;
        out->m_AccX = action->m_AccX;
        out->m_AccY = action->m_AccY;
        out->m_AccZ = action->m_AccZ;
        out->m_GamepadIndex = action->m_GamepadIndex;
        int32_t touch_count = action->m_TouchCount;
        // A negative count would become an enormous length when it is cast to size_t for the
        // memcpy below.
        if (touch_count < 0)
            touch_count = 0;
        if (touch_count > tnGui::MAX_TOUCH_COUNT)
            touch_count = tnGui::MAX_TOUCH_COUNT;
        out->m_TouchCount = touch_count;
        // Touches are copied as raw bytes between two separate types. The assertion compares only
        // their sizes, so a change to the order or meaning of the fields in one has to be made in
        // the other too.
        static_assert(sizeof(tnGui::Touch) == sizeof(tnGameObject::Touch), "touch records of the same layout");
        memcpy(out->m_Touch, action->m_Touch, sizeof(tnGui::Touch) * (size_t)touch_count);
        // The game object's text is not terminated.
        uint32_t text_count = action->m_TextCount;
        // One byte is kept back for the terminator: a text of MAX_ACTION_TEXT bytes or more is cut
        // to MAX_ACTION_TEXT - 1, and the zero goes into the last place.
        if (text_count > tnGui::MAX_ACTION_TEXT - 1)
            text_count = tnGui::MAX_ACTION_TEXT - 1;
        memcpy(out->m_Text, action->m_Text, text_count);
        out->m_Text[text_count] = 0;
        out->m_TextCount = text_count;
        // The separate booleans become bits of one number, so a single action can carry several of
        // them, such as pressed together with a position.
        uint16_t flags = 0;
        flags |= action->m_IsGamepad ? tnGui::INPUT_ACTION_GAMEPAD_INDEX : 0;
        flags |= action->m_GamepadDisconnected ? 1 << 1 : 0;
        flags |= action->m_GamepadConnected ? tnGui::INPUT_ACTION_GAMEPAD_NAME : 0;
        flags |= action->m_HasText ? tnGui::INPUT_ACTION_TEXT : 0;
        flags |= action->m_Pressed ? tnGui::INPUT_ACTION_PRESSED : 0;
        flags |= action->m_Released ? tnGui::INPUT_ACTION_RELEASED : 0;
        flags |= action->m_Repeated ? tnGui::INPUT_ACTION_REPEATED : 0;
        flags |= action->m_PositionSet ? tnGui::INPUT_ACTION_POSITION : 0;
        flags |= action->m_AccelerationSet ? tnGui::INPUT_ACTION_ACCELERATION : 0;
        out->m_Flags = flags;
    }

    // A disabled component answers that the input was ignored, without its scene seeing it.
    // Otherwise the scene decides through the consumed flag, which is looked at only when the
    // dispatch itself succeeded.
    InputResult CompGuiOnInput(const ComponentOnInputParams* params)
    {
        GuiComponent* component = FromUserData(params->m_UserData);
        if (!component->m_Enabled)
            return INPUT_RESULT_IGNORED;
        tnGui::InputAction action;
        ToGuiInputAction(params->m_InputAction, &action);
        bool consumed = false;
        if (tnGui::DispatchInput(component->m_Scene, &action, 1, &consumed) != tnGui::RESULT_OK)
            return INPUT_RESULT_UNKNOWN_ERROR;
        return consumed ? INPUT_RESULT_CONSUMED : INPUT_RESULT_IGNORED;
    }

    // Rebuilds the scene in place from the new resource. The component and the scene keep their
    // addresses, so the user data, the world's list and the callbacks stay valid. An error while
    // finalizing is logged and the rebuild goes on; an error in the setup leaves the scene without
    // a call to InitScene.
    void CompGuiOnReload(const ComponentOnReloadParams* params)
    {
        GuiComponent* component = FromUserData(params->m_UserData);
        component->m_Resource = (GuiSceneResource*)params->m_Resource;
        tnGui::Scene* scene = component->m_Scene;
        tnGui::Result r = tnGui::FinalScene(scene);
        if (r != tnGui::RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error when finalizing gui component: %d.", (int)r);
        // SetupGuiScene creates every node and adds every texture, font and layout again, so the
        // former ones have to go first.
        tnGui::ClearTextures(scene);
        tnGui::ClearFonts(scene);
        tnGui::ClearNodes(scene);
        tnGui::ClearLayouts(scene);
        if (SetupGuiScene(scene, component->m_Resource))
        {
            r = tnGui::InitScene(scene);
            if (r != tnGui::RESULT_OK)
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Error when initializing gui component: %d.", (int)r);
        }
        else
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not reload scene '%s' because of errors in the resource.",
                         component->m_Resource->m_Path ? component->m_Resource->m_Path : "");
        }
    }

    // An override set on the component wins; a null m_Material means that the resource's material
    // is in use.
    static tnRender::Material* MaterialInUse(const GuiComponent* component)
    {
        return component->m_Material ? component->m_Material : component->m_Resource->m_Material;
    }

    // Material is the one property known here. Without an override the answer describes the
    // resource's material, so a reader cannot tell from it whether an override is set.
    PropertyResult CompGuiGetProperty(const ComponentGetPropertyParams* params, PropertyInfo* out_property)
    {
        if (params->m_PropertyId != PROP_MATERIAL)
            return PROPERTY_RESULT_NOT_FOUND;
        return GetResourceProperty(GetInstanceFactory(params->m_Instance), MaterialInUse(FromUserData(params->m_UserData)), *out_property);
    }

    PropertyResult CompGuiSetProperty(const ComponentSetPropertyParams* params)
    {
        if (params->m_PropertyId != PROP_MATERIAL)
            return PROPERTY_RESULT_NOT_FOUND;
        GuiComponent* component = FromUserData(params->m_UserData);
        // Only the component's own override is handed over to be changed. The resource's material
        // stays as it is, and CompGuiDestroy releases whatever override remains.
        return SetResourceProperty(GetInstanceFactory(params->m_Instance), params->m_Value, EXT_MATERIAL, (void**)&component->m_Material);
    }

    // ---- scene-graph walk

    // The value kind of a text property, past the property types.
    static const uint32_t SCENE_NODE_PROPERTY_TEXT = PROPERTY_TYPE_COUNT;

    // The first state slot holds the component and the second the next node to hand out, with 0 as
    // the end. The following sibling is fetched before returning, so the next call does not depend
    // on the node just delivered.
    static bool NextGuiChild(SceneNodeIterator* it)
    {
        GuiComponent* component = (GuiComponent*)(uintptr_t)it->m_State[0];
        const tnGui::HNode node = (tnGui::HNode)it->m_State[1];
        if (!node)
            return false;
        it->m_Node.m_Type = SCENE_NODE_TYPE_SUBCOMPONENT;
        it->m_Node.m_ComponentType = it->m_Parent.m_ComponentType;
        it->m_Node.m_Node = component;
        // The component goes into m_Node and the node into m_Handle; CompGuiIterChildren relies on
        // this split when it is asked for the children of a GUI node.
        it->m_Node.m_Handle = node;
        it->m_State[1] = tnGui::GetNextNode(component->m_Scene, node);
        return true;
    }

    void CompGuiIterChildren(SceneNodeIterator* it, SceneNode* node)
    {
        TN_ASSERT(node->m_ComponentType != 0);
        GuiComponent* component = (GuiComponent*)node->m_Node;
        // For the component itself the parent is 0, which yields the root nodes; for a GUI node it
        // is that node. The same function thus serves every level of the tree.
        const tnGui::HNode parent = node->m_Type == SCENE_NODE_TYPE_SUBCOMPONENT ? node->m_Handle : 0;
        it->m_Parent = *node;
        memset((void*)&it->m_Node, 0, sizeof(it->m_Node));
        it->m_NextChild = NextGuiChild;
        it->m_State[0] = (uintptr_t)component;
        it->m_State[1] = tnGui::GetFirstChildNode(component->m_Scene, parent);
    }

    // Indexed by the number of the node type, so the order must follow tnGui::NodeType.
    // NextGuiProperty tests against the 6 entries and uses an empty name beyond them.
    static const char* const NODE_TYPE_NAMES[] = {"gui_node_box", "gui_node_text", "gui_node_pie", "gui_node_template", "gui_node_spine",
                                                  "gui_node_particlefx"};
    // Indexed by the pivot's number: the centre first, then clockwise from north. The bound of 9
    // in NextGuiProperty has to follow the length of this list.
    static const char* const PIVOT_NAMES[] = {"PIVOT_CENTER", "PIVOT_N", "PIVOT_NE", "PIVOT_E", "PIVOT_SE",
                                              "PIVOT_S", "PIVOT_SW", "PIVOT_W", "PIVOT_NW"};
    // Indexed by tnGui::Property. If that enum grows without a name being added here, the new
    // entry is a null pointer.
    static const char* const PROPERTY_NAMES[tnGui::PROPERTY_COUNT] = {"position", "rotation", "scale", "color", "size",
                                                                      "outline", "shadow", "slice9", "pie_params", "text_params"};

    // The steps of the property walk, as counted in m_State[0]. The vector properties fill the
    // range from 3 on: with a PROPERTY_COUNT of 10 they take 3 to 12, the world values 13 to 16,
    // the text 17, and the end is 18.
    enum
    {
        GUI_PROPERTY_TYPE           = 0,
        GUI_PROPERTY_ID             = 1,
        GUI_PROPERTY_PIVOT          = 2,
        GUI_PROPERTY_FIRST_VECTOR   = 3,
        GUI_PROPERTY_WORLD_POSITION = GUI_PROPERTY_FIRST_VECTOR + tnGui::PROPERTY_COUNT,
        GUI_PROPERTY_WORLD_ROTATION,
        GUI_PROPERTY_WORLD_SCALE,
        GUI_PROPERTY_WORLD_SIZE,
        GUI_PROPERTY_TEXT,
        GUI_PROPERTY_END,
    };

    // Delivers the property of the current step and moves the step on by one. The branches test
    // the ranges in rising order, so each needs only its upper bound.
    static bool NextGuiProperty(SceneNodePropertyIterator* it)
    {
        GuiComponent* component = (GuiComponent*)it->m_Node.m_Node;
        tnGui::Scene* scene = component->m_Scene;
        const tnGui::HNode node = it->m_Node.m_Handle;
        const uint64_t index = it->m_State[0];
        // The node is asked for its type only while steps remain. For the component itself the
        // walk starts at the end, and its handle does not stand for a GUI node; the box type then
        // merely fills the variable.
        const tnGui::NodeType type = index < GUI_PROPERTY_END ? tnGui::GetNodeType(scene, node) : tnGui::NODE_TYPE_BOX;
        // Text is the last step, so for a node of another type the walk just ends one step sooner.
        if (index >= GUI_PROPERTY_END || (index == GUI_PROPERTY_TEXT && type != tnGui::NODE_TYPE_TEXT))
            return false;
        it->m_State[0] = index + 1;
        // Cleared on each step, so that the text of one property is not taken for that of another.
        it->m_URLText[0] = 0;
        if (index == GUI_PROPERTY_TYPE)
        {
            it->m_PropertyId = tnHashString64("type");
            it->m_Value = PropertyValue(tnHashString64((uint32_t)type < 6 ? NODE_TYPE_NAMES[type] : ""));
        }
        else if (index == GUI_PROPERTY_ID)
        {
            it->m_PropertyId = tnHashString64("id");
            it->m_Value = PropertyValue(tnGui::GetNodeId(scene, node));
        }
        else if (index == GUI_PROPERTY_PIVOT)
        {
            const uint32_t pivot = (uint32_t)tnGui::GetNodePivot(scene, node);
            it->m_PropertyId = tnHashString64("pivot");
            it->m_Value = PropertyValue(tnHashString64(pivot < 9 ? PIVOT_NAMES[pivot] : ""));
        }
        else if (index < GUI_PROPERTY_WORLD_POSITION)
        {
            // Shifts the step to tnGui's own numbering: step 3 is property 0, "position", and step
            // 6 is property 3, "color".
            const tnGui::Property property = (tnGui::Property)(index - GUI_PROPERTY_FIRST_VECTOR);
            it->m_PropertyId = tnHashString64(PROPERTY_NAMES[property]);
            it->m_Value = PropertyValue(tnGui::GetNodeProperty(scene, node, property));
        }
        else if (index < GUI_PROPERTY_TEXT)
        {
            // The world matrix is split into translation, rotation and scale, and each of the four
            // world steps does this afresh and hands out its part.
            const tnTransform::Transform world = tnTransform::FromMatrix4(tnGui::GetNodeWorldTransform(scene, node));
            const Quat& r = world.GetRotation();
            switch (index)
            {
            case GUI_PROPERTY_WORLD_POSITION:
                it->m_PropertyId = tnHashString64("world_position");
                it->m_Value = PropertyValue(world.GetTranslation());
                break;
            case GUI_PROPERTY_WORLD_ROTATION:
                it->m_PropertyId = tnHashString64("world_rotation");
                it->m_Value = PropertyValue(Vector4(r.getX(), r.getY(), r.getZ(), r.getW()));
                break;
            case GUI_PROPERTY_WORLD_SCALE:
                it->m_PropertyId = tnHashString64("world_scale");
                it->m_Value = PropertyValue(world.GetScale());
                break;
            default:
                it->m_PropertyId = tnHashString64("world_size");
                // The world size is the node's size times its world scale on each axis: 100 by 50
                // at a scale of 2 gives 200 by 100.
                it->m_Value = PropertyValue(MulPerElem(world.GetScale(), tnGui::GetNodeSize(scene, node)));
                break;
            }
        }
        else
        {
            it->m_PropertyId = tnHashString64("text");
            it->m_Value = PropertyValue();
            // A type number past the regular ones tells the reader that the content is in
            // m_URLText and not in the value.
            it->m_Value.m_Type = SCENE_NODE_PROPERTY_TEXT;
            const char* text = tnGui::GetNodeText(scene, node);
            tnStrCopy(it->m_URLText, text ? text : "", sizeof(it->m_URLText));
        }
        return true;
    }

    void CompGuiIterProperties(SceneNodePropertyIterator* it, SceneNode* node)
    {
        TN_ASSERT(node->m_Type == SCENE_NODE_TYPE_COMPONENT || node->m_Type == SCENE_NODE_TYPE_SUBCOMPONENT);
        TN_ASSERT(node->m_ComponentType != 0);
        // The node is copied into the iterator, so the caller's SceneNode need not outlive this
        // call.
        it->m_Node = *node;
        it->m_Next = NextGuiProperty;
        it->m_URLText[0] = 0;
        // The component itself has no properties.
        it->m_State[0] = node->m_Type == SCENE_NODE_TYPE_COMPONENT ? (uint64_t)GUI_PROPERTY_END : 0;
    }

    // ---- context callbacks

    void SetGuiContextCallbacks(tnGui::NewContextParams* params)
    {
        // These four belong to the GUI context as a whole, while the scene callbacks are set by
        // CompGuiCreate for each scene.
        params->m_GetURLCallback = GuiGetURLCallback;
        params->m_GetUserDataCallback = GuiGetUserDataCallback;
        params->m_ResolvePathCallback = GuiResolvePathCallback;
        params->m_GetTextMetricsCallback = GuiGetTextMetricsCallback;
    }

    static GuiComponent* SceneComponent(tnGui::Scene* scene)
    {
        return (GuiComponent*)tnGui::GetSceneUserData(scene);
    }

    // Puts the URL together from the collection's socket, the instance's id and the component's
    // id. If the component's id cannot be found, that is logged and the fragment stays 0, so the
    // URL still names the game object.
    void GuiGetURLCallback(tnGui::Scene* scene, tnMessage::URL* out_url)
    {
        const GuiComponent* component = SceneComponent(scene);
        tnMessage::ClearURL(out_url);
        out_url->m_Socket = GetMessageSocket(GetCollection(component->m_Instance));
        out_url->m_Path = GetId(component->m_Instance);
        tnHash64 fragment = 0;
        const Result r = GetComponentId(component->m_Instance, component->m_ComponentIndex, &fragment);
        if (r != RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not find gui component: %d", (int)r);
        out_url->m_Fragment = fragment;
    }

    // User data means the game object instance here, not the component kept in the scene. A scene
    // without a component gives null.
    void* GuiGetUserDataCallback(tnGui::Scene* scene)
    {
        const GuiComponent* component = SceneComponent(scene);
        return component ? component->m_Instance : 0;
    }

    // An empty path stands for the game object that holds the component; any other path is
    // resolved with that instance as the starting point.
    tnHash64 GuiResolvePathCallback(tnGui::Scene* scene, const char* path, uint32_t path_length)
    {
        const GuiComponent* component = SceneComponent(scene);
        if (path_length == 0)
            return GetId(component->m_Instance);
        return ResolvePath(component->m_Instance, path, path_length);
    }

    // The font is the font map that SetupGuiScene gave to AddFont, which is why the cast holds.
    // The renderer and the GUI have separate metrics types, so the fields are copied one by one.
    void GuiGetTextMetricsCallback(const void* font, const char* text, float width, bool line_break, float leading, float tracking,
                                   tnGui::TextMetrics* out_metrics)
    {
        tnRender::TextMetrics metrics;
        tnRender::GetTextMetrics((tnRender::FontMap*)font, text, width, line_break, leading, tracking, &metrics);
        out_metrics->m_Width = metrics.m_Width;
        out_metrics->m_Height = metrics.m_Height;
        out_metrics->m_MaxAscent = metrics.m_MaxAscent;
        out_metrics->m_MaxDescent = metrics.m_MaxDescent;
    }

    // ---- scene callbacks

    int32_t GuiFetchTextureSetAnim(void* texture_source, tnHash64 animation_id, tnGui::TextureSetAnimDesc* out_data)
    {
        // Answers 0 on success, the code of FindTextureSetAnimation when the lookup fails, and -3
        // for a playback mode outside the table. On failure out_data is left untouched.
        TextureSetResource* texture_set = (TextureSetResource*)texture_source;
        const tnGameSystemTDF::TextureSetAnimation* found = 0;
        const int32_t result = FindTextureSetAnimation(texture_set, animation_id, &found);
        if (result != 0)
            return result;
        const tnGameSystemTDF::TextureSet* set = texture_set->m_TextureSet;
        const tnGameSystemTDF::TextureSetAnimation& a = *found;
        // From the texture set's playback numbering to the GUI's.
        static const tnGui::Playback PLAYBACKS[] = {tnGui::PLAYBACK_NONE,          tnGui::PLAYBACK_ONCE_FORWARD, tnGui::PLAYBACK_ONCE_BACKWARD,
                                                    tnGui::PLAYBACK_LOOP_FORWARD,  tnGui::PLAYBACK_LOOP_BACKWARD, tnGui::PLAYBACK_LOOP_PINGPONG,
                                                    tnGui::PLAYBACK_ONCE_PINGPONG};
        // As an unsigned number a negative mode becomes a very large one, so the single comparison
        // below rejects values on both sides of the table.
        const uint32_t playback = (uint32_t)a.m_Playback;
        if (playback >= sizeof(PLAYBACKS) / sizeof(PLAYBACKS[0]))
            return -3;
        memset((void*)out_data, 0, sizeof(*out_data));
        // Points into the texture set's own data, so the set has to stay loaded for as long as
        // this description is in use.
        out_data->m_TexCoords = (const float*)set->m_TexCoords.m_Data;
        out_data->m_Start = a.m_Start;
        out_data->m_End = a.m_End;
        out_data->m_OriginalTextureWidth = tnGraphics::GetOriginalTextureWidth(texture_set->m_Texture);
        out_data->m_OriginalTextureHeight = tnGraphics::GetOriginalTextureHeight(texture_set->m_Texture);
        out_data->m_Playback = PLAYBACKS[playback];
        out_data->m_FPS = (uint8_t)a.m_Fps;
        out_data->m_FlipHorizontal = a.m_FlipHorizontal & 1;
        out_data->m_FlipVertical = a.m_FlipVertical & 1;
        out_data->m_TextureSet = texture_set;
        return 0;
    }

    // A mesh set is required, and without one the answer is false with nothing written. The
    // skeleton, animation set and texture set may be missing and are then passed on as null. The
    // pointers lead into the resource, which has to outlive their use.
    bool GuiFetchRigSceneData(void* spine_scene, tnHash64, tnGui::RigSceneDataDesc* out_data)
    {
        const RigSceneResource* rig_scene = (const RigSceneResource*)spine_scene;
        if (!rig_scene->m_MeshSetRes)
            return false;
        out_data->m_BindPose = &rig_scene->m_BindPose;
        out_data->m_Skeleton = rig_scene->m_SkeletonRes ? rig_scene->m_SkeletonRes->m_Skeleton : 0;
        out_data->m_MeshSet = rig_scene->m_MeshSetRes->m_MeshSet;
        out_data->m_AnimationSet = rig_scene->m_AnimationSetRes ? rig_scene->m_AnimationSetRes->m_AnimationSet : 0;
        out_data->m_PoseIdxToInfluence = &rig_scene->m_PoseIdxToInfluence;
        out_data->m_TrackIdxToPose = &rig_scene->m_TrackIdxToPose;
        out_data->m_TextureSet = rig_scene->m_TextureSet;
        out_data->m_Texture = rig_scene->m_TextureSet ? rig_scene->m_TextureSet->m_Texture : 0;
        return true;
    }

    // Hands a message straight to the scene's on_message, past the message bus.
    template <typename T>
    static tnGui::Result DispatchDirect(tnGui::Scene* scene, const T& payload)
    {
        // Header and payload share one aligned buffer on the stack, the payload starting at
        // m_Data, so the message exists only for the length of this call. Zeroing it first leaves
        // the fields not set below, such as the sender, empty.
        alignas(16) uint8_t buffer[sizeof(tnMessage::Message) + sizeof(T)];
        memset(buffer, 0, sizeof(buffer));
        tnMessage::Message* message = (tnMessage::Message*)buffer;
        const tnTDF::MessageDesc* desc = T::m_TDFDescriptor;
        message->m_Id = desc->m_NameHash;
        message->m_Descriptor = (uintptr_t)desc;
        message->m_DataSize = sizeof(T);
        memcpy(message->m_Data, &payload, sizeof(T));
        return tnGui::DispatchMessage(scene, message);
    }

    void GuiSpineEvent(tnGui::Scene* scene, void* node_reference, const tnRig::RigKeyframeEventData* event_data, tnGui::SpineAnimCallbackRecord*)
    {
        tnGameSystemTDF::SpineEvent event;
        memset((void*)&event, 0, sizeof(event));
        event.m_EventId = event_data->m_EventId;
        event.m_AnimationId = event_data->m_AnimationId;
        event.m_T = event_data->m_T;
        event.m_BlendWeight = event_data->m_BlendWeight;
        event.m_Integer = event_data->m_Integer;
        event.m_Float = event_data->m_Float;
        event.m_String = event_data->m_String;
        // The pointer carries a reference number, not an address to follow. The step through
        // intptr_t is needed because a 64-bit pointer cannot be cast straight to a 32-bit integer.
        event.m_Node.m_Ref = (int32_t)(intptr_t)node_reference;
        event.m_Node.m_ContextTableRef = tnGui::GetContextTableRef(scene);
        if (DispatchDirect(scene, event) != tnGui::RESULT_OK)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not send spine_event to listener.");
    }

    // Switches to the layout that best fits the new window size and then tells the scene about it.
    // Nothing is sent when no layout fits, when the best one is already in use, or when its
    // profile cannot be read.
    void GuiOnWindowResize(const tnGui::Scene* const_scene, uint32_t width, uint32_t height)
    {
        tnGui::Scene* scene = (tnGui::Scene*)const_scene;
        const tnHash64 layout = BestLayout(scene, width, height, tnGui::GetDisplayDpi(scene));
        // Has to be read before SelectLayout replaces it, since the message reports both the old
        // and the new layout.
        const tnHash64 previous = tnGui::GetLayout(scene);
        // The tests run from left to right, so SelectLayout, which alters the scene, is reached
        // only when there is a different layout to take.
        if (!layout || layout == previous || !SelectLayout(scene, layout))
            return;
        tnGuiTDF::LayoutChanged changed;
        changed.m_Id = layout;
        changed.m_PreviousId = previous;
        // Sent after the switch, so the receiving script already finds the nodes with the values
        // of the new layout.
        DispatchDirect(scene, changed);
    }
}
