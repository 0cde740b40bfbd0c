// Labels: the pool, creation and destruction, the pivot table, transforms,
// the text renderer calls, set_text and the properties.
#include "gamesys/components/comp_label.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "gamesys/gamesys_names.h"
#include "gamesys/gamesys_private.h"
#include "gamesys/label_tdf.h"
#include "tlib/diag/log.h"
#include "tlib/diag/profile.h"

namespace tnGameSystem
{
    using namespace tnGameObject;
    using namespace tnVMath;

    // Keeps a world's labels in a fixed-size pool and draws them in the render pass.
    // CompLabelCreate copies size, scale, colours and pivot out of the description, while text,
    // font and material come from the resource until an override is set. CompLabelRender first has
    // UpdateTransforms write m_World, then hands each label that is enabled and added to update to
    // the text renderer, and flushes once at the end. Setting a material, font or constant raises
    // m_ReHash, and the next pass that draws the label computes its batch key again.
    static const tnHash64 MESSAGE_ENABLE = tnHashString64("enable");
    static const tnHash64 MESSAGE_DISABLE = tnHashString64("disable");
    static const Vector3PropertyIds PROP_SCALE = MakeVector3PropertyIds("scale", false);
    static const Vector3PropertyIds PROP_SIZE = MakeVector3PropertyIds("size", false);
    static const Vector4PropertyIds PROP_COLOR = MakeVector4PropertyIds("color", false);
    static const Vector4PropertyIds PROP_OUTLINE = MakeVector4PropertyIds("outline", false);
    static const Vector4PropertyIds PROP_SHADOW = MakeVector4PropertyIds("shadow", false);

    // Per pivot: the text alignments and the offset of the box as fractions of its width and height.
    struct Pivot
    {
        // The values 0, 1 and 2 go with a horizontal offset of 0, -0.5 and -1, so the text is
        // aligned to the side of the box on which the pivot sits.
        uint32_t m_Align;
        // Counts from the top: 0, 1 and 2 go with a vertical offset of -1, -0.5 and 0.
        uint32_t m_VAlign;
        float    m_OffsetX;
        float    m_OffsetY;
    };

    // Indexed by m_Pivot, so the row order must match the values of the pivot enumeration. With
    // the PIVOT_NE row, an unscaled box of 200 by 50 is shifted by (-200, -50), which puts its top
    // right corner on the label's position.
    static const Pivot PIVOTS[] = {
        {1, 1, -0.5f, -0.5f}, // PIVOT_CENTER
        {1, 0, -0.5f, -1.0f}, // PIVOT_N
        {2, 0, -1.0f, -1.0f}, // PIVOT_NE
        {2, 1, -1.0f, -0.5f}, // PIVOT_E
        {2, 2, -1.0f, 0.0f},  // PIVOT_SE
        {1, 2, -0.5f, 0.0f},  // PIVOT_S
        {0, 2, 0.0f, 0.0f},   // PIVOT_SW
        {0, 1, 0.0f, -0.5f},  // PIVOT_W
        {0, 0, 0.0f, -1.0f},  // PIVOT_NW
    };
    // Guards each lookup in PIVOTS and follows the table when rows are added.
    static const uint32_t PIVOT_COUNT = sizeof(PIVOTS) / sizeof(PIVOTS[0]);

    void SetLabelCallbacks(ComponentType* type)
    {
        type->m_NewWorldFunction = CompLabelNewWorld;
        type->m_DeleteWorldFunction = CompLabelDeleteWorld;
        type->m_CreateFunction = CompLabelCreate;
        type->m_DestroyFunction = CompLabelDestroy;
        type->m_AddToUpdateFunction = CompLabelAddToUpdate;
        type->m_GetFunction = CompLabelGetComponent;
        type->m_UpdateFunction = CompLabelUpdate;
        type->m_RenderFunction = CompLabelRender;
        type->m_OnMessageFunction = CompLabelOnMessage;
        type->m_OnReloadFunction = CompLabelOnReload;
        type->m_GetPropertyFunction = CompLabelGetProperty;
        type->m_SetPropertyFunction = CompLabelSetProperty;
    }

    // An override wins over the resource's material. Drawing, the batch key and the property code
    // go through here, so they agree on the material in effect.
    tnRender::Material* GetMaterial(const LabelComponent* component)
    {
        return component->m_MaterialOverride ? component->m_MaterialOverride : component->m_Resource->m_Material;
    }

    // Same rule as GetMaterial, applied to the font used for drawing, for the batch key and for
    // the font property.
    tnRender::FontMap* GetFontMap(const LabelComponent* component)
    {
        return component->m_FontOverride ? component->m_FontOverride : component->m_Resource->m_FontMap;
    }

    // The returned pointer is borrowed. A text set by message is freed by the next set_text or
    // when the label is destroyed, so callers must not hold the pointer across either.
    const char* CompLabelGetText(const LabelComponent* component)
    {
        return component->m_UserText ? component->m_Text : component->m_Resource->m_Desc->m_Text;
    }

    // Passes the unscaled box width, so m_Scale has no influence on the measurement.
    void CompLabelGetTextMetrics(const LabelComponent* component, tnRender::TextMetrics* metrics)
    {
        const tnGameSystemTDF::LabelDesc* desc = component->m_Resource->m_Desc;
        tnRender::GetTextMetrics(component->m_Resource->m_FontMap, CompLabelGetText(component), component->m_Size.getX(), desc->m_LineBreak,
                                 desc->m_Leading, desc->m_Tracking, metrics);
    }

    // The user data holds the pool index given out by CompLabelCreate, not a pointer, so it is
    // resolved through the pool on each call.
    static LabelComponent* FromUserData(LabelWorld* world, const ComponentUserData* user_data)
    {
        return &world->m_Components.Get((uint32_t)*user_data);
    }

    // Resets both the pointer and the flag, so a second call frees nothing and CompLabelGetText
    // goes back to the resource's text.
    static void FreeText(LabelComponent* component)
    {
        if (component->m_UserText)
            free(component->m_Text);
        component->m_Text = 0;
        component->m_UserText = 0;
    }

    // The description stores size and scale with four components; the fourth is dropped.
    static Vector3 ToVector3(const tnVMathTDF::Vector4& v)
    {
        return Vector3(v.m_X, v.m_Y, v.m_Z);
    }

    static Vector4 ToVector4(const tnVMathTDF::Vector4& v)
    {
        return Vector4(v.m_X, v.m_Y, v.m_Z, v.m_W);
    }

    // The capacity set here is the most labels the world can hold, because CompLabelCreate refuses
    // further ones instead of growing the pool.
    CreateResult CompLabelNewWorld(const ComponentNewWorldParams* params)
    {
        LabelContext* context = (LabelContext*)params->m_Context;
        LabelWorld* world = new LabelWorld();
        world->m_Components.SetCapacity(context->m_MaxLabelCount);
        *params->m_World = world;
        return CREATE_RESULT_OK;
    }

    // Labels still in the pool hold their text copies as plain char pointers, which deleting the
    // pool would not free, so they are freed before the world goes.
    CreateResult CompLabelDeleteWorld(const ComponentDeleteWorldParams* params)
    {
        LabelWorld* world = (LabelWorld*)params->m_World;
        tnArray<LabelComponent>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
            FreeText(&components[i]);
        delete world;
        return CREATE_RESULT_OK;
    }

    CreateResult CompLabelCreate(const ComponentCreateParams* params)
    {
        LabelWorld* world = (LabelWorld*)params->m_World;
        // Tested before Alloc, so a refused create leaves the pool and the user data as they were.
        if (world->m_Components.Full())
        {
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Label could not be created since the label buffer is full (%d).",
                         (int)world->m_Components.Capacity());
            return CREATE_RESULT_UNKNOWN_ERROR;
        }
        const uint32_t index = world->m_Components.Alloc();
        LabelComponent* c = &world->m_Components.Get(index);
        // The slot may carry values from an earlier label. Clearing it makes the overrides,
        // constants and text start out null and m_AddedToUpdate start at 0, and it has to come
        // before the assignments below.
        memset((void*)c, 0, sizeof(*c));
        c->m_Instance = params->m_Instance;
        c->m_Position = params->m_Position;
        c->m_Rotation = params->m_Rotation;
        c->m_Resource = (LabelResource*)params->m_Resource;
        c->m_ComponentIndex = params->m_ComponentIndex;
        const tnGameSystemTDF::LabelDesc* desc = c->m_Resource->m_Desc;
        // These are copies because the properties write to them, while the description belongs to
        // the resource, which other labels may share.
        c->m_Size = ToVector3(desc->m_Size);
        c->m_Scale = ToVector3(desc->m_Scale);
        c->m_Color = ToVector4(desc->m_Color);
        c->m_Outline = ToVector4(desc->m_Outline);
        c->m_Shadow = ToVector4(desc->m_Shadow);
        // A negative value becomes a very large unsigned one and then fails the PIVOT_COUNT
        // checks, which leaves the box unshifted.
        c->m_Pivot = (uint32_t)desc->m_Pivot;
        c->m_Enabled = 1;
        // The key is still zero from the memset, so the first pass that draws the label has to
        // compute it.
        c->m_ReHash = 1;
        *params->m_UserData = index;
        return CREATE_RESULT_OK;
    }

    // Gives back what the label gathered during its life: the text copy, the override references
    // and the constants. The slot is freed last because c points into the pool and is used until
    // then.
    CreateResult CompLabelDestroy(const ComponentDestroyParams* params)
    {
        LabelWorld* world = (LabelWorld*)params->m_World;
        const uint32_t index = (uint32_t)*params->m_UserData;
        LabelComponent* c = &world->m_Components.Get(index);
        FreeText(c);
        tnResource::HFactory factory = GetCollectionFactory(params->m_Collection);
        // Only overrides are released. The resource's own material and font are not the label's to
        // give back, so GetMaterial and GetFontMap must not be used here.
        if (c->m_MaterialOverride)
            tnResource::Release(factory, c->m_MaterialOverride);
        if (c->m_FontOverride)
            tnResource::Release(factory, c->m_FontOverride);
        DeleteRenderConstants(c->m_Constants);
        world->m_Components.Free(index, true);
        return CREATE_RESULT_OK;
    }

    // Sets the flag that creation left at zero; until then both loops of the render pass skip the
    // label.
    CreateResult CompLabelAddToUpdate(const ComponentAddToUpdateParams* params)
    {
        FromUserData((LabelWorld*)params->m_World, params->m_UserData)->m_AddedToUpdate = 1;
        return CREATE_RESULT_OK;
    }

    // The pointer leads straight into the pool and is good for no longer than the label itself.
    void* CompLabelGetComponent(const ComponentGetParams* params)
    {
        return FromUserData((LabelWorld*)params->m_World, params->m_UserData);
    }

    // Placing and drawing wait for CompLabelRender, so a change made at any time before that pass
    // is still drawn.
    UpdateResult CompLabelUpdate(const ComponentsUpdateParams*, ComponentsUpdateResult*)
    {
        return UPDATE_RESULT_OK;
    }

    // Text, leading, tracking and line breaking are read through m_Resource at each draw, while
    // size, scale, colours and pivot keep the values copied at creation.
    void CompLabelOnReload(const ComponentOnReloadParams*)
    {
    }

    // Writes m_World for the labels about to be drawn. The skip test below must stay the same as
    // the one in CompLabelRender, or a label would be drawn with an old matrix.
    static void UpdateTransforms(LabelWorld* world, bool subpixels)
    {
        TN_PROFILE("Label", "UpdateTransforms");
        tnArray<LabelComponent>& components = world->m_Components.GetRawObjects();
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            LabelComponent* c = &components[i];
            if (!c->m_Enabled || !c->m_AddedToUpdate)
                continue;
            // An unknown pivot keeps this zero offset, which places the box as PIVOT_SW does.
            Vector3 offset(0.0f, 0.0f, 0.0f);
            if (c->m_Pivot < PIVOT_COUNT)
            {
                // The scale is multiplied in here because the later scaling of the matrix leaves
                // the translation alone. With size 200 by 50, scale 2 and PIVOT_CENTER, w is 400
                // and h is 100, so the offset is (-200, -50).
                const float w = c->m_Size.getX() * c->m_Scale.getX();
                const float h = c->m_Size.getY() * c->m_Scale.getY();
                offset = Vector3(PIVOTS[c->m_Pivot].m_OffsetX * w, PIVOTS[c->m_Pivot].m_OffsetY * h, 0.0f);
            }
            // The shift is applied inside the label's own rotation, so the box turns about its
            // pivot point and not about its corner. Both transforms have unit scale.
            const tnTransform::Transform placed(Vector3(c->m_Position), c->m_Rotation, Vector3(1.0f, 1.0f, 1.0f));
            const tnTransform::Transform shift(offset, Quat::identity(), Vector3(1.0f, 1.0f, 1.0f));
            const Matrix4 local = tnTransform::ToMatrix4(tnTransform::Multiply(placed, shift));
            const Matrix4& instance_world = GetWorldMatrix(c->m_Instance);
            Matrix4 w = ScaleAlongZ(c->m_Instance) ? instance_world * local : tnTransform::MultiplyWithoutZScale(instance_world, local);
            // Scales the three axis columns only. Column 3 is the translation and already contains
            // the scaled pivot offset.
            w[0] = w[0] * c->m_Scale.getX();
            w[1] = w[1] * c->m_Scale.getY();
            w[2] = w[2] * c->m_Scale.getZ();
            if (!subpixels)
            {
                // Drops the fraction toward zero, so 10.7 becomes 10 and -10.7 becomes -10. Z is
                // left alone, so labels at depths 0.1 and 0.2 stay apart.
                w[3].setX(truncf(w[3].getX()));
                w[3].setY(truncf(w[3].getY()));
            }
            c->m_World = w;
        }
    }

    // Combines material, font, blend mode, the description's colours and the constants into one
    // key. The label's live colours are not part of it; they reach the renderer through the draw
    // parameters.
    static uint32_t BatchKey(const LabelComponent* c)
    {
        tnHashState32 state;
        tnHashInit32(&state, false);
        const tnRender::Material* material = GetMaterial(c);
        const tnRender::FontMap* font_map = GetFontMap(c);
        const tnGameSystemTDF::LabelDesc* desc = c->m_Resource->m_Desc;
        const int32_t blend_mode = desc->m_BlendMode;
        // Hashes the pointer values and not the objects behind them, so labels sharing a material
        // and font feed in the same bytes, but a key means nothing outside the current run.
        tnHashUpdateBuffer32(&state, &material, sizeof(material));
        tnHashUpdateBuffer32(&state, &font_map, sizeof(font_map));
        tnHashUpdateBuffer32(&state, &blend_mode, sizeof(blend_mode));
        tnHashUpdateBuffer32(&state, &desc->m_Color, sizeof(desc->m_Color));
        tnHashUpdateBuffer32(&state, &desc->m_Outline, sizeof(desc->m_Outline));
        tnHashUpdateBuffer32(&state, &desc->m_Shadow, sizeof(desc->m_Shadow));
        // This is why setting a constant has to raise m_ReHash.
        if (c->m_Constants)
            HashRenderConstants(c->m_Constants, &state);
        return tnHashFinal32(&state);
    }

    UpdateResult CompLabelRender(const ComponentsRenderParams* params)
    {
        LabelContext* context = (LabelContext*)params->m_Context;
        LabelWorld* world = (LabelWorld*)params->m_World;
        tnArray<LabelComponent>& components = world->m_Components.GetRawObjects();
        if (components.Empty())
            return UPDATE_RESULT_OK;
        // Must come before the drawing loop, which copies m_World into the text parameters.
        UpdateTransforms(world, context->m_Subpixels != 0);
        for (uint32_t i = 0; i < components.Size(); ++i)
        {
            LabelComponent* c = &components[i];
            if (!c->m_Enabled || !c->m_AddedToUpdate)
                continue;
            // The key is kept between frames. The second test catches constants that report a
            // change of their own without SetConstantCallback having raised the flag.
            if (c->m_ReHash || (c->m_Constants && AreRenderConstantsUpdated(c->m_Constants)))
            {
                c->m_BatchKey = BatchKey(c);
                c->m_ReHash = 0;
            }
            const tnGameSystemTDF::LabelDesc* desc = c->m_Resource->m_Desc;
            tnRender::DrawTextParams text;
            text.m_WorldTransform = c->m_World;
            text.m_FaceColor = c->m_Color;
            text.m_OutlineColor = c->m_Outline;
            text.m_ShadowColor = c->m_Shadow;
            text.m_Text = CompLabelGetText(c);
            // The box is given unscaled because m_World already carries the scale.
            text.m_Width = c->m_Size.getX();
            text.m_Height = c->m_Size.getY();
            text.m_Leading = desc->m_Leading;
            text.m_Tracking = desc->m_Tracking;
            text.m_LineBreak = desc->m_LineBreak;
            // An out-of-range pivot leaves both alignments as the parameter structure was
            // constructed.
            if (c->m_Pivot < PIVOT_COUNT)
            {
                text.m_Align = PIVOTS[c->m_Pivot].m_Align;
                text.m_VAlign = PIVOTS[c->m_Pivot].m_VAlign;
            }
            text.m_StencilTestParamsSet = false;
            // Only the four listed modes are turned into blend factors. Any other value leaves the
            // factors untouched and is logged again in each pass that draws the label.
            switch (desc->m_BlendMode)
            {
            case tnGameSystemTDF::BLEND_MODE_ALPHA:
            case tnGameSystemTDF::BLEND_MODE_ADD:
            case tnGameSystemTDF::BLEND_MODE_MULT:
            case tnGameSystemTDF::BLEND_MODE_SCREEN:
            {
                tnGraphics::BlendFactor source, destination;
                GetBlendFactors((uint32_t)desc->m_BlendMode, &source, &destination);
                text.m_SourceBlendFactor = source;
                text.m_DestinationBlendFactor = destination;
                break;
            }
            default:
                // Drawn with the text renderer's own blending.
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Label: Unknown blend mode: %d\n", (int)desc->m_BlendMode);
                break;
            }
            if (c->m_Constants)
            {
                const uint32_t count = GetRenderConstantCount(c->m_Constants);
                // Clamps to the room in m_RenderConstants; constants past the limit are not sent.
                // If the limit were 4, a label with 6 constants would send the first 4.
                const uint32_t n = count < tnRender::MAX_FONT_RENDER_CONSTANTS ? count : (uint32_t)tnRender::MAX_FONT_RENDER_CONSTANTS;
                for (uint32_t k = 0; k < n; ++k)
                    GetRenderConstantAt(c->m_Constants, k, &text.m_RenderConstants[k]);
                text.m_NumRenderConstants = (uint8_t)n;
            }
            tnRender::DrawText(context->m_RenderContext, GetFontMap(c), GetMaterial(c), (uint64_t)c->m_BatchKey, text);
        }
        tnRender::FlushTexts(context->m_RenderContext, tnRender::RENDER_ORDER_WORLD, 0);
        return UPDATE_RESULT_OK;
    }

    UpdateResult CompLabelOnMessage(const ComponentOnMessageParams* params)
    {
        LabelComponent* c = FromUserData((LabelWorld*)params->m_World, params->m_UserData);
        tnMessage::Message* message = params->m_Message;
        // A posted string travels as an offset into the message data. This turns it into a
        // pointer, so it has to happen before m_Text is read below.
        if (message->m_Descriptor)
            tnTDF::RebasePointers((const tnTDF::MessageDesc*)message->m_Descriptor, message->m_Data);
        if (message->m_Id == MESSAGE_ENABLE)
            c->m_Enabled = 1;
        else if (message->m_Id == MESSAGE_DISABLE)
            c->m_Enabled = 0;
        else if (message->m_Id == tnGameSystemTDF::SetText::m_TDFDescriptor->m_NameHash)
        {
            const tnGameSystemTDF::SetText* desc = (const tnGameSystemTDF::SetText*)message->m_Data;
            // Without this, each further set_text would leak the previous copy.
            FreeText(c);
            // Copied because the message data need not outlive this call, and with strdup to match
            // the free in FreeText. A null text is stored as an empty one.
            c->m_Text = strdup(desc->m_Text ? desc->m_Text : "");
            c->m_UserText = 1;
        }
        return UPDATE_RESULT_OK;
    }

    static bool GetConstantCallback(void* user_data, uint64_t name_hash, tnRender::Constant** out_constant)
    {
        LabelComponent* c = (LabelComponent*)user_data;
        return c->m_Constants && GetRenderConstant(c->m_Constants, name_hash, out_constant);
    }

    // The constant set is made on the first write, so a label that never changes a constant keeps
    // m_Constants null.
    static void SetConstantCallback(void* user_data, uint64_t name_hash, const uint32_t* element_index, const PropertyValue& value)
    {
        LabelComponent* c = (LabelComponent*)user_data;
        if (!c->m_Constants)
            c->m_Constants = NewRenderConstants();
        SetRenderConstant(c->m_Constants, GetMaterial(c), name_hash, element_index, value);
        c->m_ReHash = 1;
    }

    PropertyResult CompLabelGetProperty(const ComponentGetPropertyParams* params, PropertyInfo* out_property)
    {
        LabelComponent* c = FromUserData((LabelWorld*)params->m_World, params->m_UserData);
        const tnHash64 id = params->m_PropertyId;
        PropertyResult r;
        // Each helper answers PROPERTY_RESULT_NOT_FOUND for an id that is not its own, which lets
        // the chain go on. Any other result, errors included, ends it.
        if ((r = GetVector3Property(*out_property, id, c->m_Scale, PROP_SCALE)) != PROPERTY_RESULT_NOT_FOUND ||
            (r = GetVector3Property(*out_property, id, c->m_Size, PROP_SIZE)) != PROPERTY_RESULT_NOT_FOUND ||
            (r = GetVector4Property(*out_property, id, c->m_Color, PROP_COLOR)) != PROPERTY_RESULT_NOT_FOUND ||
            (r = GetVector4Property(*out_property, id, c->m_Outline, PROP_OUTLINE)) != PROPERTY_RESULT_NOT_FOUND ||
            (r = GetVector4Property(*out_property, id, c->m_Shadow, PROP_SHADOW)) != PROPERTY_RESULT_NOT_FOUND)
            return r;
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        if (id == PROP_MATERIAL)
            return GetResourceProperty(factory, GetMaterial(c), *out_property);
        if (id == PROP_FONT)
            return GetResourceProperty(factory, GetFontMap(c), *out_property);
        return GetMaterialConstant(GetMaterial(c), id, *out_property, false, GetConstantCallback, c);
    }

    // Size, scale and colours do not raise m_ReHash because BatchKey reads none of them from the
    // label. A live field added to the key would need the flag raised here too.
    PropertyResult CompLabelSetProperty(const ComponentSetPropertyParams* params)
    {
        LabelComponent* c = FromUserData((LabelWorld*)params->m_World, params->m_UserData);
        const tnHash64 id = params->m_PropertyId;
        const PropertyValue& value = params->m_Value;
        PropertyResult r;
        if ((r = SetVector3Property(id, value, c->m_Scale, PROP_SCALE)) != PROPERTY_RESULT_NOT_FOUND ||
            (r = SetVector3Property(id, value, c->m_Size, PROP_SIZE)) != PROPERTY_RESULT_NOT_FOUND ||
            (r = SetVector4Property(id, value, c->m_Color, PROP_COLOR)) != PROPERTY_RESULT_NOT_FOUND ||
            (r = SetVector4Property(id, value, c->m_Outline, PROP_OUTLINE)) != PROPERTY_RESULT_NOT_FOUND ||
            (r = SetVector4Property(id, value, c->m_Shadow, PROP_SHADOW)) != PROPERTY_RESULT_NOT_FOUND)
            return r;
        tnResource::HFactory factory = GetInstanceFactory(params->m_Instance);
        if (id == PROP_MATERIAL || id == PROP_FONT)
        {
            if (id == PROP_MATERIAL)
                r = SetResourceProperty(factory, value, EXT_HASH_MATERIALC, (void**)&c->m_MaterialOverride);
            else
                r = SetResourceProperty(factory, value, EXT_HASH_FONTC, (void**)&c->m_FontOverride);
            if (r == PROPERTY_RESULT_OK)
                c->m_ReHash = 1;
            return r;
        }
        // An id that matched nothing above is tried as a constant of the effective material, with
        // SetConstantCallback doing the storing.
        return SetMaterialConstant(GetMaterial(c), id, value, SetConstantCallback, c);
    }
}
