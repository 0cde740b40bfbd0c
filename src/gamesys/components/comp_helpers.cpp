// Component constants, material-constant, vector and resource properties, the
// message error line and the blend-factor table of the render components.
#include "gamesys/components/comp_helpers.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "gamesys/gamesys_private.h"
#include "gamesys/gamesys_tdf.h"
#include "tlib/core/dstrings.h"
#include "tlib/diag/log.h"

namespace tnGameSystem
{
    using namespace tnGameObject;

    // Creates an empty store whose two arrays both have room for 16 entries. SetRenderConstant
    // tests for a full store before it pushes, and no function here raises the capacity, so the
    // arrays are sized once. Index i must mean the same constant in both arrays: values are
    // written into m_Constants, HashRenderConstants copies them to m_HashedValues, and
    // AreRenderConstantsUpdated compares the two.
    RenderConstants* NewRenderConstants()
    {
        RenderConstants* constants = new RenderConstants();
        constants->m_Constants.SetCapacity(MAX_COMPONENT_CONSTANTS);
        constants->m_HashedValues.SetCapacity(MAX_COMPONENT_CONSTANTS);
        return constants;
    }

    void DeleteRenderConstants(RenderConstants* constants)
    {
        delete constants;
    }

    // Linear search, bounded by the store's 16 entries. The index is valid for both arrays, but
    // only until the next ClearRenderConstant, which may put another constant there.
    static int32_t FindConstant(RenderConstants* constants, uint64_t name_hash)
    {
        const uint32_t n = constants->m_Constants.Size();
        for (uint32_t i = 0; i < n; ++i)
        {
            if (constants->m_Constants[i].m_NameHash == name_hash)
                return (int32_t)i;
        }
        return -1;
    }

    // Hands out a pointer into the store, not a copy, so writing through it changes the
    // component's value and AreRenderConstantsUpdated can detect that. ClearRenderConstant may
    // move another constant under the pointer, so it should not be kept across a removal. When the
    // name is absent, out_constant is left untouched.
    bool GetRenderConstant(RenderConstants* constants, uint64_t name_hash, tnRender::Constant** out_constant)
    {
        int32_t i = FindConstant(constants, name_hash);
        if (i < 0)
            return false;
        *out_constant = &constants->m_Constants[i];
        return true;
    }

    uint32_t GetRenderConstantCount(RenderConstants* constants)
    {
        return constants->m_Constants.Size();
    }

    // Copies the entry out. The index is not checked here and must be below
    // GetRenderConstantCount. Positions can change when a constant is cleared, so a loop that also
    // removes must not assume stable indices.
    void GetRenderConstantAt(RenderConstants* constants, uint32_t index, tnRender::Constant* out_constant)
    {
        *out_constant = constants->m_Constants[index];
    }

    // Finds or creates the entry, then writes the value into it. The value's type is not checked
    // here: with an element index m_Number is read, otherwise all four of m_V4, so the caller must
    // have matched type and index as SetMaterialConstant does.
    void SetRenderConstant(RenderConstants* constants, tnRender::Material* material, uint64_t name_hash,
                           const uint32_t* element_index, const PropertyValue& value)
    {
        int32_t i = FindConstant(constants, name_hash);
        if (i < 0)
        {
            // Only a new name can be refused; names already in the store can still be changed when
            // it is full.
            if (constants->m_Constants.Full())
            {
                tnLog::Write(tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN, "Out of component constants (%d)", (int)MAX_COMPONENT_CONSTANTS);
                return;
            }
            // Starting from the material's value matters for single-element writes. If the
            // material holds (1, 1, 1, 1) and only element 3 is set to 0.5, the stored constant
            // becomes (1, 1, 1, 0.5) and the other three elements keep the material's look.
            tnRender::Constant constant(name_hash, -1);
            // Built afresh after a failed lookup, so nothing the lookup may have written into it
            // is kept.
            if (!tnRender::GetMaterialProgramConstant(material, name_hash, constant))
                constant = tnRender::Constant(name_hash, -1);
            // Both arrays grow in the same step to keep their indices paired. The hashed value
            // starts as the material's value, before the new one is written below, so a value that
            // differs from the material's is reported by AreRenderConstantsUpdated.
            constants->m_Constants.Push(constant);
            constants->m_HashedValues.Push(constant.m_Value);
            i = (int32_t)constants->m_Constants.Size() - 1;
        }
        // A reference into the store, so the assignments below change the entry itself.
        // m_HashedValues is deliberately not touched here; only hashing brings it level.
        tnVMath::Vector4& v = constants->m_Constants[i].m_Value;
        if (element_index)
            v[*element_index] = (float)value.m_Number;
        else
            v = tnVMath::Vector4(value.m_V4[0], value.m_V4[1], value.m_V4[2], value.m_V4[3]);
    }

    bool ClearRenderConstant(RenderConstants* constants, uint64_t name_hash)
    {
        int32_t i = FindConstant(constants, name_hash);
        if (i < 0)
            return false;
        // The same swap on both arrays keeps the pairs intact. With constants a, b, c, clearing a
        // leaves c, b in each. The order changes, and with it the hash that HashRenderConstants
        // produces.
        constants->m_Constants.EraseSwap((uint32_t)i);
        constants->m_HashedValues.EraseSwap((uint32_t)i);
        return true;
    }

    // Compares the present values with those of the last HashRenderConstants call. It looks only
    // at entries still in the store, so a removal by itself does not make it return true. An empty
    // store gives false.
    bool AreRenderConstantsUpdated(RenderConstants* constants)
    {
        const uint32_t n = constants->m_Constants.Size();
        for (uint32_t i = 0; i < n; ++i)
        {
            // The squared length of the difference is zero for equal vectors, so one test covers
            // all four elements without a square root. No tolerance is applied.
            if (tnVMath::LengthSqr(constants->m_Constants[i].m_Value - constants->m_HashedValues[i]) > 0.0f)
                return true;
        }
        return false;
    }

    // Folds the store into a hash state that the caller has begun and will finish. The result
    // depends on the order of entries: two stores with equal constants added in a different order
    // feed different bytes.
    void HashRenderConstants(RenderConstants* constants, tnHashState32* state)
    {
        const uint32_t n = constants->m_Constants.Size();
        for (uint32_t i = 0; i < n; ++i)
        {
            const tnRender::Constant& c = constants->m_Constants[i];
            // Copied into a plain array so that exactly four floats, 16 bytes, are hashed,
            // independent of how the vector type is laid out.
            const float value[4] = {c.m_Value.getX(), c.m_Value.getY(), c.m_Value.getZ(), c.m_Value.getW()};
            tnHashUpdateBuffer32(state, &c.m_NameHash, sizeof(c.m_NameHash));
            tnHashUpdateBuffer32(state, value, sizeof(value));
            // Records what was just hashed, which makes AreRenderConstantsUpdated return false
            // until a value changes again.
            constants->m_HashedValues[i] = c.m_Value;
        }
    }

    void EnableRenderObjectConstants(tnRender::RenderObject* render_object, RenderConstants* constants)
    {
        const uint32_t n = constants->m_Constants.Size();
        for (uint32_t i = 0; i < n; ++i)
        {
            const tnRender::Constant& c = constants->m_Constants[i];
            tnRender::EnableRenderObjectConstant(render_object, c.m_NameHash, c.m_Value);
        }
    }

    // Sentinel for an id that names an entire constant. It lies far outside the element range 0 to
    // 3, so it cannot be confused with a real element.
    static const uint32_t WHOLE_CONSTANT = ~0u;

    // Resolves the property id through the material, then prefers the component's own value over
    // the material's. The material decides which ids exist, so a constant held only in the
    // component's store is not found here.
    PropertyResult GetMaterialConstant(tnRender::Material* material, tnHash64 property_id, PropertyInfo& out_property,
                                       bool use_value_ptr, CompGetConstantCallback callback, void* user_data)
    {
        uint64_t constant_id = 0;
        uint64_t* element_ids = 0;
        // Preset to the sentinel because the branch below treats an index that still equals it as
        // a request for the whole constant.
        uint32_t element_index = WHOLE_CONSTANT;
        if (!tnRender::GetMaterialProgramConstantInfo(material, property_id, constant_id, &element_ids, element_index))
            return PROPERTY_RESULT_NOT_FOUND;

        // A false result from the callback is normalized to null, so the code below has a single
        // test for whether the component overrides the constant.
        tnRender::Constant* own = 0;
        if (!callback(user_data, constant_id, &own))
            own = 0;
        // Cleared first, so the pointer is set only when the component owns the constant and the
        // caller asked for one. A material's value is returned without a pointer, since writing
        // through it would bypass the component's store.
        out_property.m_ValuePtr = 0;
        if (element_index == WHOLE_CONSTANT)
        {
            for (uint32_t e = 0; e < 4; ++e)
                out_property.m_ElementIds[e] = element_ids[e];
            tnVMath::Vector4 value;
            if (own)
            {
                value = own->m_Value;
                // Points at the first of the four floats inside the store's entry, so the pointer
                // depends on that entry staying in place.
                if (use_value_ptr)
                    out_property.m_ValuePtr = &own->m_Value[0];
            }
            else
            {
                tnRender::Constant material_constant;
                tnRender::GetMaterialProgramConstant(material, constant_id, material_constant);
                value = material_constant.m_Value;
            }
            out_property.m_Value = PropertyValue(value);
        }
        else
        {
            float value = 0.0f;
            if (own)
            {
                value = own->m_Value[element_index];
                // For an id such as "tint.y" the element index is 1, and the pointer addresses
                // that single float, matching the number returned as the value.
                if (use_value_ptr)
                    out_property.m_ValuePtr = &own->m_Value[element_index];
            }
            else
            {
                tnRender::GetMaterialProgramConstantElement(material, constant_id, element_index, value);
            }
            out_property.m_Value = PropertyValue(value);
        }
        return PROPERTY_RESULT_OK;
    }

    // Checks id and type here and leaves storage to the callback, which owns the component's
    // store. The material itself is not changed. OK means that id and type were accepted; the
    // callback returns nothing that could be passed on.
    PropertyResult SetMaterialConstant(tnRender::Material* material, tnHash64 property_id, const PropertyValue& value,
                                       CompSetConstantCallback callback, void* user_data)
    {
        uint64_t constant_id = 0;
        uint64_t* element_ids = 0;
        uint32_t element_index = WHOLE_CONSTANT;
        if (!tnRender::GetMaterialProgramConstantInfo(material, property_id, constant_id, &element_ids, element_index))
            return PROPERTY_RESULT_NOT_FOUND;
        // A constant the program knows but for which the material gives a negative location is
        // treated as absent, before the callback can create an entry for it.
        if (tnRender::GetMaterialConstantLocation(material, constant_id) < 0)
            return PROPERTY_RESULT_NOT_FOUND;
        if (element_index == WHOLE_CONSTANT)
        {
            // Both types carry four floats, which SetRenderConstant reads from the same m_V4
            // field. The null element index passed below tells it to replace all four.
            if (value.m_Type != PROPERTY_TYPE_VECTOR4 && value.m_Type != PROPERTY_TYPE_QUAT)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            callback(user_data, constant_id, 0, value);
        }
        else
        {
            if (value.m_Type != PROPERTY_TYPE_NUMBER)
                return PROPERTY_RESULT_TYPE_MISMATCH;
            callback(user_data, constant_id, &element_index, value);
        }
        return PROPERTY_RESULT_OK;
    }

    // Hashes "position" with ".x" as "position.x". The buffer holds 127 characters and a
    // terminator, so with the two-character suffixes used here a name of up to 125 characters
    // fits.
    static tnHash64 HashSuffixed(const char* name, const char* suffix)
    {
        char buffer[128];
        tnFormatString(buffer, sizeof(buffer), "%s%s", name, suffix);
        return tnHashString64(buffer);
    }

    // Computes the hashes up front, so that the getters and setters compare 64-bit ids and handle
    // no strings. The suffix order must match the element order x, y, z that those functions build
    // their arrays in.
    Vector3PropertyIds MakeVector3PropertyIds(const char* name, bool read_only)
    {
        Vector3PropertyIds ids;
        ids.m_Vector = tnHashString64(name);
        ids.m_X = HashSuffixed(name, ".x");
        ids.m_Y = HashSuffixed(name, ".y");
        ids.m_Z = HashSuffixed(name, ".z");
        ids.m_ReadOnly = read_only;
        return ids;
    }

    Vector4PropertyIds MakeVector4PropertyIds(const char* name, bool read_only)
    {
        Vector4PropertyIds ids;
        ids.m_Vector = tnHashString64(name);
        ids.m_X = HashSuffixed(name, ".x");
        ids.m_Y = HashSuffixed(name, ".y");
        ids.m_Z = HashSuffixed(name, ".z");
        ids.m_W = HashSuffixed(name, ".w");
        ids.m_ReadOnly = read_only;
        return ids;
    }

    // The element of the id among count element ids, -1 when none.
    static int32_t ElementOf(tnHash64 property_id, const tnHash64* element_ids, uint32_t count)
    {
        for (uint32_t e = 0; e < count; ++e)
        {
            if (element_ids[e] == property_id)
                return (int32_t)e;
        }
        return -1;
    }

    // The whole vector (its element ids written) or one element as a NUMBER.
    template <typename V, uint32_t N>
    static PropertyResult GetVectorProperty(PropertyInfo& out_property, tnHash64 property_id, const V& value, tnHash64 vector_id,
                                            const tnHash64 (&elements)[N], bool read_only)
    {
        // Written before the id is matched, so these two fields change even when the result is
        // NOT_FOUND. The null pointer tells the reader that the value is a copy with no address to
        // write through.
        out_property.m_ReadOnly = read_only;
        out_property.m_ValuePtr = 0;
        if (property_id == vector_id)
        {
            out_property.m_Value = PropertyValue(value);
            // N is deduced from the array, 3 or 4, so only that many element ids are written; for
            // a three-element vector the fourth slot is left as it was.
            for (uint32_t e = 0; e < N; ++e)
                out_property.m_ElementIds[e] = elements[e];
            return PROPERTY_RESULT_OK;
        }
        int32_t e = ElementOf(property_id, elements, N);
        if (e < 0)
            return PROPERTY_RESULT_NOT_FOUND;
        out_property.m_Value = PropertyValue(value[e]);
        return PROPERTY_RESULT_OK;
    }

    PropertyResult GetVector3Property(PropertyInfo& out_property, tnHash64 property_id, const tnVMath::Vector3& value,
                                      const Vector3PropertyIds& ids)
    {
        // The array position is the element index used on the value, so the order x, y, z must be
        // kept.
        const tnHash64 elements[3] = {ids.m_X, ids.m_Y, ids.m_Z};
        return GetVectorProperty(out_property, property_id, value, ids.m_Vector, elements, ids.m_ReadOnly);
    }

    PropertyResult GetVector4Property(PropertyInfo& out_property, tnHash64 property_id, const tnVMath::Vector4& value,
                                      const Vector4PropertyIds& ids)
    {
        const tnHash64 elements[4] = {ids.m_X, ids.m_Y, ids.m_Z, ids.m_W};
        return GetVectorProperty(out_property, property_id, value, ids.m_Vector, elements, ids.m_ReadOnly);
    }

    // Checks id and type against the vector type and its element ids; the
    // element to write, or -1 for the whole vector.
    static PropertyResult CheckVectorSet(tnHash64 property_id, const PropertyValue& value, tnHash64 vector_id,
                                         uint32_t vector_type, const tnHash64* elements, uint32_t count, bool read_only,
                                         int32_t* out_element)
    {
        // Stays -1 for the whole vector. The setters test its sign to choose between replacing
        // everything and writing one element.
        int32_t e = -1;
        if (property_id == vector_id)
        {
            if (value.m_Type != vector_type)
                return PROPERTY_RESULT_TYPE_MISMATCH;
        }
        else
        {
            e = ElementOf(property_id, elements, count);
            if (e < 0)
                return PROPERTY_RESULT_NOT_FOUND;
            if (value.m_Type != PROPERTY_TYPE_NUMBER)
                return PROPERTY_RESULT_TYPE_MISMATCH;
        }
        // Tested last, so a read-only property still answers NOT_FOUND for a foreign id and
        // TYPE_MISMATCH for a wrong type. UNSUPPORTED_OPERATION therefore means that the request
        // was otherwise valid.
        if (read_only)
            return PROPERTY_RESULT_UNSUPPORTED_OPERATION;
        *out_element = e;
        return PROPERTY_RESULT_OK;
    }

    // Leaves in_out_value untouched unless every check passes. Setting the y id to 2 on (1, 1, 1)
    // gives element 1 and the result (1, 2, 1).
    PropertyResult SetVector3Property(tnHash64 property_id, const PropertyValue& value, tnVMath::Vector3& in_out_value,
                                      const Vector3PropertyIds& ids)
    {
        const tnHash64 elements[3] = {ids.m_X, ids.m_Y, ids.m_Z};
        int32_t e = -1;
        PropertyResult r = CheckVectorSet(property_id, value, ids.m_Vector, PROPERTY_TYPE_VECTOR3, elements, 3, ids.m_ReadOnly, &e);
        if (r != PROPERTY_RESULT_OK)
            return r;
        if (e < 0)
            in_out_value = tnVMath::Vector3(value.m_V4[0], value.m_V4[1], value.m_V4[2]);
        else
            in_out_value[e] = (float)value.m_Number;
        return PROPERTY_RESULT_OK;
    }

    PropertyResult SetVector4Property(tnHash64 property_id, const PropertyValue& value, tnVMath::Vector4& in_out_value,
                                      const Vector4PropertyIds& ids)
    {
        const tnHash64 elements[4] = {ids.m_X, ids.m_Y, ids.m_Z, ids.m_W};
        int32_t e = -1;
        // Only VECTOR4 is accepted for the whole value; a QUAT is a type mismatch here, unlike in
        // SetMaterialConstant.
        PropertyResult r = CheckVectorSet(property_id, value, ids.m_Vector, PROPERTY_TYPE_VECTOR4, elements, 4, ids.m_ReadOnly, &e);
        if (r != PROPERTY_RESULT_OK)
            return r;
        if (e < 0)
            in_out_value = tnVMath::Vector4(value.m_V4[0], value.m_V4[1], value.m_V4[2], value.m_V4[3]);
        else
            in_out_value[e] = (float)value.m_Number;
        return PROPERTY_RESULT_OK;
    }

    // Reads the hash back from the factory, so the resource must be one the factory knows;
    // otherwise out_property is not changed.
    PropertyResult GetResourceProperty(tnResource::HFactory factory, void* resource, PropertyInfo& out_property)
    {
        uint64_t path_hash = 0;
        if (tnResource::GetPathHash(factory, resource, &path_hash) != tnResource::RESULT_OK)
            return PROPERTY_RESULT_RESOURCE_NOT_FOUND;
        out_property.m_Value = PropertyValue((tnHash64)path_hash);
        return PROPERTY_RESULT_OK;
    }

    // Treats the single extension as an array of one and forwards to the overload below, which
    // holds all the rules.
    PropertyResult SetResourceProperty(tnResource::HFactory factory, const PropertyValue& value, tnHash64 extension_hash,
                                       void** in_out_resource)
    {
        return SetResourceProperty(factory, value, &extension_hash, 1, in_out_resource);
    }

    PropertyResult SetResourceProperty(tnResource::HFactory factory, const PropertyValue& value, const tnHash64* extension_hashes,
                                       uint32_t extension_hash_count, void** in_out_resource)
    {
        if (value.m_Type != PROPERTY_TYPE_HASH)
            return PROPERTY_RESULT_TYPE_MISMATCH;
        tnResource::ResourceDescriptor descriptor;
        tnResource::Result r = tnResource::FindDescriptorOfType(factory, value.m_Hash, extension_hashes, extension_hash_count, &descriptor);
        // Kept apart from the other failures so that a script can tell a resource of an unaccepted
        // type from one that is not found.
        if (r == tnResource::RESULT_WRONG_TYPE)
            return PROPERTY_RESULT_UNSUPPORTED_VALUE;
        if (r != tnResource::RESULT_OK)
            return PROPERTY_RESULT_RESOURCE_NOT_FOUND;
        void* resource = tnResource::GetDescriptorResource(&descriptor);
        // Setting the resource already in the slot changes no reference count, because the slot
        // holds its reference already.
        if (resource == *in_out_resource)
            return PROPERTY_RESULT_OK;
        // The new reference is taken before the old one is released. Were the old resource the one
        // keeping the new one loaded, the reverse order could free the new one before it is
        // stored.
        tnResource::AddReference(factory, resource);
        // An empty slot has no reference to give back.
        if (*in_out_resource)
            tnResource::Release(factory, *in_out_resource);
        *in_out_resource = resource;
        return PROPERTY_RESULT_OK;
    }

    // Replaces a null name, because passing null to a %s conversion is undefined.
    static const char* SocketName(tnMessage::SocketId socket)
    {
        const char* name = tnMessage::GetSocketName(socket);
        return name ? name : "<unknown>";
    }

    // Builds the caller's text and the message's route in one 512-byte buffer, then logs them as a
    // single line. Text that does not fit is cut off, and an extra error is logged before it.
    void LogMessageError(const tnMessage::Message* message, const char* format, ...)
    {
        const size_t size = 512;
        char buffer[size];
        buffer[0] = 0;
        va_list args;
        va_start(args, format);
        int n = vsnprintf(buffer, size, format, args);
        va_end(args);
        // A formatting failure counts as empty text, so the route is then written from the start
        // of the buffer.
        size_t length = n < 0 ? 0 : (size_t)n;
        // vsnprintf returns the length the full text would have had, which may exceed the buffer.
        // The test keeps the offset inside it and size - length from wrapping around.
        if (length < size)
        {
            const tnMessage::URL& s = message->m_Sender;
            const tnMessage::URL& r = message->m_Receiver;
            int m = snprintf(buffer + length, size - length, " Message '%s' sent from %s:%s#%s to %s:%s#%s.",
                             tnHashReverseSafe64(message->m_Id), SocketName(s.m_Socket), tnHashReverseSafe64(s.m_Path),
                             tnHashReverseSafe64(s.m_Fragment), SocketName(r.m_Socket), tnHashReverseSafe64(r.m_Path),
                             tnHashReverseSafe64(r.m_Fragment));
            // Also the wanted length, not the written one. With 500 characters of text and a route
            // of 60, only 11 more fit, yet length becomes 560 and the check below reports it.
            length += m < 0 ? 0 : (size_t)m;
        }
        if (length > size - 2)
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Buffer underflow when formatting message-error (LogMessageError)");
        // Passed as an argument, not as the format, so percent signs in the finished text are not
        // interpreted again.
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "%s", buffer);
    }

    bool GetBlendFactors(uint32_t blend_mode, tnGraphics::BlendFactor* out_source, tnGraphics::BlendFactor* out_destination)
    {
        switch (blend_mode)
        {
        // The source factor of one expects colours already multiplied by alpha. Colour 0.5 at
        // alpha 0.5 over 1.0 gives 0.5 + 1.0 * 0.5 = 1.0 under additive blending.
        case tnGameSystemTDF::BLEND_MODE_ALPHA:
            *out_source = tnGraphics::BLEND_ONE;
            *out_destination = tnGraphics::BLEND_ONE_MINUS_SRC_ALPHA;
            return true;
        // Both modes share the same factors, so source and destination are simply summed.
        case tnGameSystemTDF::BLEND_MODE_ADD:
        case tnGameSystemTDF::BLEND_MODE_ADD_ALPHA:
            *out_source = tnGraphics::BLEND_ONE;
            *out_destination = tnGraphics::BLEND_ONE;
            return true;
        // Source 0.5 at alpha 1 over 0.8 gives 0.5 * 0.8 + 0.8 * 0 = 0.4. At alpha 0 with a black
        // source the destination is unchanged.
        case tnGameSystemTDF::BLEND_MODE_MULT:
            *out_source = tnGraphics::BLEND_DST_COLOR;
            *out_destination = tnGraphics::BLEND_ONE_MINUS_SRC_ALPHA;
            return true;
        // Source 0.5 over 0.5 gives 0.5 * 0.5 + 0.5 = 0.75, so the result brightens without
        // passing 1 for inputs between 0 and 1.
        case tnGameSystemTDF::BLEND_MODE_SCREEN:
            *out_source = tnGraphics::BLEND_ONE_MINUS_DST_COLOR;
            *out_destination = tnGraphics::BLEND_ONE;
            return true;
        default:
            // Drawn as alpha blending after the caller's error.
            *out_source = tnGraphics::BLEND_ONE;
            *out_destination = tnGraphics::BLEND_ONE_MINUS_SRC_ALPHA;
            return false;
        }
    }

    void AddRunToRender(tnRender::RenderContext* render_context, tnRender::RenderObject* render_object, RenderConstants* constants,
                        int32_t blend_mode)
    {
        if (constants)
            EnableRenderObjectConstants(render_object, constants);
        // The factors are written straight into the render object, also when the result is false,
        // so drawing continues after the error. The log prints the signed value as it was passed
        // in, before the cast.
        if (!GetBlendFactors((uint32_t)blend_mode, &render_object->m_SourceBlendFactor, &render_object->m_DestinationBlendFactor))
            tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Unknown blend mode: %d\n", (int)blend_mode);
        // Set in either case, since GetBlendFactors has filled both factors on every path.
        render_object->m_SetBlendFactors = 1;
        // Comes last, so the object already carries its constants and blend state when the context
        // receives it.
        tnRender::AddToRender(render_context, render_object);
    }
}
