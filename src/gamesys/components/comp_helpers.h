// What the render components share: a per-component store of shader constants
// that override the material's, folded into their batch keys; material
// constants, vector properties and resource properties read and written
// through the property interface; and the error line for refused messages.
#ifndef TN_GAMESYS_COMP_HELPERS_H
#define TN_GAMESYS_COMP_HELPERS_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

#include "gameobject/gameobject.h"
#include "render/render.h"
#include "resource/resource.h"
#include "tlib/core/hash.h"
#include "tlib/math/vmath.h"
#include "tlib/message.h"

namespace tnGameSystem
{
    enum { MAX_COMPONENT_CONSTANTS = 16 };

    // A render-list entry sorted by depth among the world's entries.
    inline void WriteWorldEntry(tnRender::RenderListEntry* entry, const tnVMath::Point3& position, uint64_t user_data,
                                uint32_t batch_key, uint32_t tag_list_key, uint8_t dispatch)
    {
        entry->m_WorldPosition = position;
        entry->m_Order = 0;
        entry->m_UserData = user_data;
        entry->m_BatchKey = batch_key;
        entry->m_TagListKey = tag_list_key;
        entry->m_Dispatch = dispatch;
        entry->m_MajorOrder = tnRender::RENDER_ORDER_WORLD;
        entry->m_MinorOrder = 0;
    }

    // Constants and hashed values stay paired: element i of m_HashedValues is
    // the value of constant i as last fed into a batch key.
    struct RenderConstants
    {
        tnArray<tnRender::Constant> m_Constants;
        tnArray<tnVMath::Vector4>   m_HashedValues;
    };

    RenderConstants* NewRenderConstants();
    // Null is accepted.
    void             DeleteRenderConstants(RenderConstants* constants);
    bool             GetRenderConstant(RenderConstants* constants, uint64_t name_hash, tnRender::Constant** out_constant);
    uint32_t         GetRenderConstantCount(RenderConstants* constants);
    void             GetRenderConstantAt(RenderConstants* constants, uint32_t index, tnRender::Constant* out_constant);
    // A new name starts from the material's constant of that name; with an
    // element index (0 x ... 3 w) that element takes the NUMBER value, else the
    // whole constant the VECTOR4 or QUAT value. A seventeenth name is refused
    // with a warning.
    void             SetRenderConstant(RenderConstants* constants, tnRender::Material* material, uint64_t name_hash,
                                       const uint32_t* element_index, const tnGameObject::PropertyValue& value);
    // Moves the last constant into the removed one's place; false when absent.
    bool             ClearRenderConstant(RenderConstants* constants, uint64_t name_hash);
    // True when a value differs from what was last hashed.
    bool             AreRenderConstantsUpdated(RenderConstants* constants);
    // Feeds name hash and value of each constant, in store order.
    void             HashRenderConstants(RenderConstants* constants, tnHashState32* state);
    void             EnableRenderObjectConstants(tnRender::RenderObject* render_object, RenderConstants* constants);

    // The component's own constant of that name.
    typedef bool (*CompGetConstantCallback)(void* user_data, uint64_t name_hash, tnRender::Constant** out_constant);
    // Sets the component's constant (creating its store) and marks its batch key.
    typedef void (*CompSetConstantCallback)(void* user_data, uint64_t name_hash, const uint32_t* element_index,
                                            const tnGameObject::PropertyValue& value);

    // The id is a constant of the material, or one of its elements ("tint.x").
    tnGameObject::PropertyResult GetMaterialConstant(tnRender::Material* material, tnHash64 property_id,
                                                     tnGameObject::PropertyInfo& out_property, bool use_value_ptr,
                                                     CompGetConstantCallback callback, void* user_data);
    tnGameObject::PropertyResult SetMaterialConstant(tnRender::Material* material, tnHash64 property_id,
                                                     const tnGameObject::PropertyValue& value,
                                                     CompSetConstantCallback callback, void* user_data);

    struct Vector3PropertyIds
    {
        tnHash64 m_Vector;
        tnHash64 m_X;
        tnHash64 m_Y;
        tnHash64 m_Z;
        bool     m_ReadOnly;
    };

    struct Vector4PropertyIds
    {
        tnHash64 m_Vector;
        tnHash64 m_X;
        tnHash64 m_Y;
        tnHash64 m_Z;
        tnHash64 m_W;
        bool     m_ReadOnly;
    };

    // The hashes of name, name.x, name.y, name.z (and name.w).
    Vector3PropertyIds MakeVector3PropertyIds(const char* name, bool read_only);
    Vector4PropertyIds MakeVector4PropertyIds(const char* name, bool read_only);

    tnGameObject::PropertyResult GetVector3Property(tnGameObject::PropertyInfo& out_property, tnHash64 property_id,
                                                    const tnVMath::Vector3& value, const Vector3PropertyIds& ids);
    tnGameObject::PropertyResult GetVector4Property(tnGameObject::PropertyInfo& out_property, tnHash64 property_id,
                                                    const tnVMath::Vector4& value, const Vector4PropertyIds& ids);
    tnGameObject::PropertyResult SetVector3Property(tnHash64 property_id, const tnGameObject::PropertyValue& value,
                                                    tnVMath::Vector3& in_out_value, const Vector3PropertyIds& ids);
    tnGameObject::PropertyResult SetVector4Property(tnHash64 property_id, const tnGameObject::PropertyValue& value,
                                                    tnVMath::Vector4& in_out_value, const Vector4PropertyIds& ids);

    // The resource's path hash as a HASH value.
    tnGameObject::PropertyResult GetResourceProperty(tnResource::HFactory factory, void* resource,
                                                     tnGameObject::PropertyInfo& out_property);
    // Replaces the resource in the slot by an already loaded one of an
    // accepted type, taking one reference and releasing the old one. Never loads.
    tnGameObject::PropertyResult SetResourceProperty(tnResource::HFactory factory, const tnGameObject::PropertyValue& value,
                                                     tnHash64 extension_hash, void** in_out_resource);
    tnGameObject::PropertyResult SetResourceProperty(tnResource::HFactory factory, const tnGameObject::PropertyValue& value,
                                                     const tnHash64* extension_hashes, uint32_t extension_hash_count,
                                                     void** in_out_resource);

    // Logs the formatted text with the message's id, sender and receiver.
    void LogMessageError(const tnMessage::Message* message, const char* format, ...)
#ifdef __GNUC__
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // Blend factors of a blend mode (tnGameSystemTDF::BlendMode); false for an unknown one.
    bool GetBlendFactors(uint32_t blend_mode, tnGraphics::BlendFactor* out_source, tnGraphics::BlendFactor* out_destination);

    // The last steps of a run's render object: the run's constants (null for
    // none), the blend factors of its blend mode (an unknown one is logged and
    // blends as alpha), and the object handed to the render context.
    void AddRunToRender(tnRender::RenderContext* render_context, tnRender::RenderObject* render_object, RenderConstants* constants,
                        int32_t blend_mode);
}

#endif
