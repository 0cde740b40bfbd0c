// Property sets and layers, the single-block property container, and the
// property resources that prototypes, collections and scripts hold.
#include "gameobject/gameobject_props.h"

#include <new>
#include <stdlib.h>
#include <string.h>
#include <tnsdk/tlib/assert.h>
#include "gameobject/properties_tdf.h"
#include "script/script_msg.h"
#include "tlib/diag/log.h"

namespace tnGameObject
{
    // Passed with the error lines written below, both for a property id not found in the layers
    // and for a property resource that fails to load.
    static const char* const LOG_DOMAIN = "GAMEOBJECT";

    const char* GetPropertyTypeName(uint32_t type)
    {
        // Indexed directly by the type value, so the order here has to follow the PropertyType
        // values. A new type needs its name at the matching position; a missing one would leave a
        // null pointer in the table.
        static const char* const names[PROPERTY_TYPE_COUNT] = {
            "number", "hash", "msg.url", "vmath.vector3", "vmath.vector4", "vmath.quat", "boolean",
        };
        // The range check comes before the lookup, so a kind read from elsewhere can be passed in
        // without indexing past the table.
        return type < PROPERTY_TYPE_COUNT ? names[type] : "unknown";
    }

    // ---- Layers ----

    Properties* NewProperties(const NewPropertiesParams& params)
    {
        // The nothrow form makes the null check below meaningful, and the parentheses
        // value-initialize the record before the callbacks are filled in.
        Properties* properties = new (std::nothrow) Properties();
        if (!properties)
            return 0;
        properties->m_ResolvePathCallback = params.m_ResolvePathCallback;
        properties->m_ResolvePathUserData = params.m_ResolvePathUserData;
        properties->m_GetURLCallback = params.m_GetURLCallback;
        return properties;
    }

    // Releases what a layer holds and puts the slot back to a default-constructed set, so the old
    // user data cannot be reached or freed a second time through this slot.
    static void FreePropertySet(PropertySet* property_set)
    {
        // A set without a free callback leaves its user data alone; whoever installed it remains
        // responsible for that data.
        if (property_set->m_FreeUserDataCallback)
            property_set->m_FreeUserDataCallback(property_set->m_UserData);
        *property_set = PropertySet();
    }

    void DeleteProperties(Properties* properties)
    {
        if (!properties)
            return;
        // The layers go first, because their free callbacks need the user data pointers stored
        // inside the record.
        for (uint32_t i = 0; i < MAX_PROPERTY_LAYER_COUNT; ++i)
            FreePropertySet(&properties->m_Set[i]);
        delete properties;
    }

    // The set is copied by value into the slot, so the caller's PropertySet may be temporary, but
    // the user data it points to must live as long as the layer does.
    void SetPropertySet(Properties* properties, PropertyLayer layer, const PropertySet& property_set)
    {
        TN_ASSERT(properties != 0);
        TN_ASSERT((uint32_t)layer < MAX_PROPERTY_LAYER_COUNT);
        PropertySet* slot = &properties->m_Set[layer];
        // Installing the same data twice must not free what the layer keeps.
        if (slot->m_UserData != property_set.m_UserData || slot->m_FreeUserDataCallback != property_set.m_FreeUserDataCallback)
            FreePropertySet(slot);
        *slot = property_set;
    }

    // Asks the layers in index order and stops at the first answer other than NOT_FOUND. Errors
    // count as answers: if the instance layer holds a URL text that cannot be resolved, its
    // INVALID_FORMAT is returned and the prototype and default layers are not consulted.
    PropertyResult GetPropertyFromLayers(const Properties* properties, tnHash64 id, PropertyValue* out_value)
    {
        TN_ASSERT(properties != 0);
        for (uint32_t i = 0; i < MAX_PROPERTY_LAYER_COUNT; ++i)
        {
            const PropertySet& set = properties->m_Set[i];
            if (!set.m_GetPropertyCallback)
                continue;
            // The layered record is passed along with the set's own user data, since a
            // container-backed set needs the owner's callbacks in it to resolve URL text.
            PropertyResult result = set.m_GetPropertyCallback(properties, set.m_UserData, id, out_value);
            if (result != PROPERTY_RESULT_NOT_FOUND)
                return result;
        }
        tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "The property with id '%s' could not be found.", tnHashReverseSafe64(id));
        return PROPERTY_RESULT_NOT_FOUND;
    }

    // ---- Container ----

    PropertyContainerParameters::PropertyContainerParameters()
    : m_NumberCount(0)
    , m_HashCount(0)
    , m_URLStringCount(0)
    , m_URLStringSize(0)
    , m_URLCount(0)
    , m_Vector3Count(0)
    , m_Vector4Count(0)
    , m_QuatCount(0)
    , m_BoolCount(0)
    {
    }

    // Rounds up to the next multiple of 8 and leaves multiples as they are: 100 becomes 104, 104
    // stays 104, and 0 stays 0.
    static inline size_t Align8(size_t size)
    {
        return (size + 7) & ~(size_t)7;
    }

    // Counts beyond 32 bits cannot come from a schema; refusing them keeps the
    // size arithmetic below from wrapping.
    static const uint64_t MAX_CONTAINER_COUNT = 0x0fffffff;

    // Lays out the header, three parallel entry arrays and four value pools in a single
    // allocation, so one free releases the whole container. Besides running out of memory, counts
    // above the limit also give null. The parameters must cover what will be pushed, because
    // nothing grows afterwards.
    PropertyContainerBuilder* CreatePropertyContainerBuilder(const PropertyContainerParameters& params)
    {
        // The first operand is widened so that the whole sum is done in 64 bits; eight large
        // 32-bit counts could otherwise wrap and slip under the limit check.
        const uint64_t entry_count = (uint64_t)params.m_NumberCount + params.m_HashCount + params.m_URLStringCount + params.m_URLCount +
                                     params.m_Vector3Count + params.m_Vector4Count + params.m_QuatCount + params.m_BoolCount;
        // Floats, not values: two numbers, one vector3 and one quaternion need 2 + 3 + 4 = 9.
        const uint64_t float_count = (uint64_t)params.m_NumberCount + 3ull * params.m_Vector3Count +
                                     4ull * params.m_Vector4Count + 4ull * params.m_QuatCount;
        // URL text and booleans share the byte pool, one byte per boolean.
        const uint64_t byte_count = (uint64_t)params.m_URLStringSize + params.m_BoolCount;
        if (entry_count > MAX_CONTAINER_COUNT || float_count > MAX_CONTAINER_COUNT || byte_count > MAX_CONTAINER_COUNT)
            return 0;

        // Worked layout for one number and one boolean, with 8-byte pointers and hashes: the
        // header takes 64 bytes, ids start at 64, value offsets at 80, kinds at 88, and the empty
        // hash pool and the float pool both at 96. One float ends at 100, so the empty URL pool
        // and the byte pool start at 104, and 105 bytes in use round up to a total of 112.
        const size_t ids_offset = Align8(sizeof(PropertyContainer));
        const size_t value_offsets_offset = ids_offset + sizeof(tnHash64) * entry_count;
        const size_t kinds_offset = value_offsets_offset + sizeof(uint32_t) * entry_count;
        const size_t hash_pool_offset = Align8(kinds_offset + sizeof(uint32_t) * entry_count);
        const size_t float_pool_offset = hash_pool_offset + sizeof(tnHash64) * params.m_HashCount;
        // An odd number of floats ends on a 4-byte boundary, so the URL pool has to be aligned
        // again. The byte pool comes last because single bytes need no alignment.
        const size_t url_pool_offset = Align8(float_pool_offset + sizeof(float) * float_count);
        const size_t byte_pool_offset = url_pool_offset + sizeof(tnMessage::URL) * params.m_URLCount;
        const size_t total_size = Align8(byte_pool_offset + byte_count);

        PropertyContainerBuilder* builder = (PropertyContainerBuilder*)malloc(sizeof(PropertyContainerBuilder));
        if (!builder)
            return 0;
        // malloc answers at least 8-byte alignment.
        uint8_t* block = (uint8_t*)malloc(total_size);
        if (!block)
        {
            // The builder is already allocated at this point and has to be given back when the
            // block cannot be.
            free(builder);
            return 0;
        }
        // Gives pool slots and padding that no push fills a defined value of zero.
        memset(block, 0, total_size);
        PropertyContainer* container = (PropertyContainer*)block;
        // Holds the full capacity while building, which is what PushEntry checks against;
        // CreatePropertyContainer later lowers it to the number of entries pushed.
        container->m_Count = (uint32_t)entry_count;
        container->m_Ids = (tnHash64*)(block + ids_offset);
        container->m_ValueOffsets = (uint32_t*)(block + value_offsets_offset);
        container->m_Kinds = (uint32_t*)(block + kinds_offset);
        container->m_HashPool = (tnHash64*)(block + hash_pool_offset);
        container->m_FloatPool = (float*)(block + float_pool_offset);
        container->m_URLPool = (tnMessage::URL*)(block + url_pool_offset);
        container->m_BytePool = (char*)(block + byte_pool_offset);

        builder->m_PropertyContainer = container;
        builder->m_EntryOffset = 0;
        builder->m_FloatOffset = 0;
        builder->m_HashOffset = 0;
        builder->m_StringOffset = 0;
        builder->m_URLOffset = 0;
        builder->m_FloatCapacity = (uint32_t)float_count;
        builder->m_HashCapacity = params.m_HashCount;
        builder->m_StringCapacity = (uint32_t)byte_count;
        // Counted in bytes, as is m_URLOffset, whereas the hash and float capacities are counted
        // in elements. Mixing the two units would break the check in PushURL.
        builder->m_URLCapacity = params.m_URLCount * (uint32_t)sizeof(tnMessage::URL);
        return builder;
    }

    // Writes the same index in the three parallel arrays, which together describe one entry. The
    // unit of value_offset depends on the kind. Ids are not checked for duplicates: a later entry
    // with the same id is stored, but lookups stop at the first one.
    static void PushEntry(PropertyContainerBuilder* builder, tnHash64 id, uint32_t kind, uint32_t value_offset)
    {
        TN_ASSERT(builder->m_EntryOffset < builder->m_PropertyContainer->m_Count);
        PropertyContainer* container = builder->m_PropertyContainer;
        container->m_Ids[builder->m_EntryOffset] = id;
        container->m_Kinds[builder->m_EntryOffset] = kind;
        container->m_ValueOffsets[builder->m_EntryOffset] = value_offset;
        ++builder->m_EntryOffset;
    }

    // Zero marks a type that does not live in the float pool; PushFloatType relies on that to
    // reject it.
    static uint32_t FloatCount(uint32_t type)
    {
        switch (type)
        {
            case PROPERTY_TYPE_NUMBER:  return 1;
            case PROPERTY_TYPE_VECTOR3: return 3;
            case PROPERTY_TYPE_VECTOR4:
            case PROPERTY_TYPE_QUAT:    return 4;
            default:                    return 0;
        }
    }

    void PushFloatType(PropertyContainerBuilder* builder, tnHash64 id, PropertyType type, const float* values)
    {
        const uint32_t count = FloatCount(type);
        TN_ASSERT_MSG(count != 0, "not a float property type");
        // Records the offset before it advances. Pushing a number and then a vector3 into a new
        // builder gives them offsets 0 and 1, and the next float value starts at 4.
        PushEntry(builder, id, type, builder->m_FloatOffset);
        TN_ASSERT(builder->m_FloatOffset + count <= builder->m_FloatCapacity);
        memcpy(&builder->m_PropertyContainer->m_FloatPool[builder->m_FloatOffset], values, sizeof(float) * count);
        builder->m_FloatOffset += count;
    }

    void PushBool(PropertyContainerBuilder* builder, tnHash64 id, bool value)
    {
        // The offset is a position in the byte pool shared with URL text, so booleans and texts
        // may be pushed in any order without overlapping.
        PushEntry(builder, id, PROPERTY_TYPE_BOOLEAN, builder->m_StringOffset);
        TN_ASSERT(builder->m_StringOffset < builder->m_StringCapacity);
        builder->m_PropertyContainer->m_BytePool[builder->m_StringOffset++] = value ? 1 : 0;
    }

    void PushHash(PropertyContainerBuilder* builder, tnHash64 id, tnHash64 value)
    {
        // The offset stored here is an index into the hash pool, not a byte position.
        PushEntry(builder, id, PROPERTY_TYPE_HASH, builder->m_HashOffset);
        TN_ASSERT(builder->m_HashOffset < builder->m_HashCapacity);
        builder->m_PropertyContainer->m_HashPool[builder->m_HashOffset++] = value;
    }

    void PushURL(PropertyContainerBuilder* builder, tnHash64 id, const tnMessage::URL& value)
    {
        PushEntry(builder, id, PROPERTY_TYPE_URL, builder->m_URLOffset);
        TN_ASSERT(builder->m_URLOffset + sizeof(tnMessage::URL) <= builder->m_URLCapacity);
        // The pool pointer is cast to char* because the offset is in bytes; the second URL
        // therefore sits at sizeof(tnMessage::URL), not at 1. Readers have to apply the same cast.
        memcpy((char*)builder->m_PropertyContainer->m_URLPool + builder->m_URLOffset, &value, sizeof(tnMessage::URL));
        builder->m_URLOffset += (uint32_t)sizeof(tnMessage::URL);
    }

    void PushURLString(PropertyContainerBuilder* builder, tnHash64 id, const char* text)
    {
        if (!text)
            text = "";
        // The terminator is stored too, because readers find the end of the text by it. "ab" takes
        // three bytes and a null text takes one, which the caller must have included in
        // m_URLStringSize.
        const uint32_t size = (uint32_t)strlen(text) + 1;
        PushEntry(builder, id, PROPERTY_CONTAINER_KIND_URL_STRING, builder->m_StringOffset);
        TN_ASSERT(builder->m_StringOffset + size <= builder->m_StringCapacity);
        memcpy(builder->m_PropertyContainer->m_BytePool + builder->m_StringOffset, text, size);
        builder->m_StringOffset += size;
    }

    PropertyContainer* CreatePropertyContainer(PropertyContainerBuilder* builder)
    {
        TN_ASSERT(builder != 0);
        // The container pointer is taken out before the builder is freed. The builder must not be
        // used after this call, and the container now belongs to the caller, to be released with
        // DestroyPropertyContainer.
        PropertyContainer* container = builder->m_PropertyContainer;
        // Entries never pushed must not answer for id 0.
        container->m_Count = builder->m_EntryOffset;
        free(builder);
        return container;
    }

    void DestroyPropertyContainer(void* container)
    {
        // A single free is enough because the id, kind, offset and pool pointers all point into
        // this same block.
        free(container);
    }

    // Checks that each entry's run of element_count values lies inside the value array. With 4
    // floats, a vector3 at index 1 passes (1 + 3 = 4) and one at index 2 fails (5 > 4). An empty
    // entry list is valid.
    static bool DeclarationsValid(const tnTDF::RepeatedField<tnGameObjectTDF::PropertyDeclarationEntry>& entries,
                                  uint32_t value_count, uint32_t element_count)
    {
        for (uint32_t i = 0; i < entries.m_ArrayCount; ++i)
        {
            // The 64-bit sum matters for huge indices: 0xffffffff + 1 would wrap to 0 in 32 bits
            // and look valid.
            if ((uint64_t)entries[i].m_Index + element_count > value_count)
                return false;
        }
        return true;
    }

    // Hands PushFloatType a pointer to the first float and lets it read on from there, so the
    // entries must have passed DeclarationsValid with the element count of this type.
    static void PushFloatEntries(PropertyContainerBuilder* builder, const tnGameObjectTDF::PropertyDeclarations* declarations,
                                 const tnTDF::RepeatedField<tnGameObjectTDF::PropertyDeclarationEntry>& entries, PropertyType type)
    {
        for (uint32_t i = 0; i < entries.m_ArrayCount; ++i)
            PushFloatType(builder, entries[i].m_Id, type, &declarations->m_FloatValues[entries[i].m_Index]);
    }

    // Works in three steps: validate the indices, size the container, then push the values. The
    // order matters, since both the sizing of URL text and the pushes index the value arrays
    // without further checks. Values are copied, so the container does not refer to the
    // declarations afterwards.
    PropertyContainer* CreatePropertyContainerFromDeclarations(const tnGameObjectTDF::PropertyDeclarations* declarations)
    {
        TN_ASSERT(declarations != 0);
        const uint32_t float_count = declarations->m_FloatValues.m_ArrayCount;
        const uint32_t hash_count = declarations->m_HashValues.m_ArrayCount;
        const uint32_t string_count = declarations->m_StringValues.m_ArrayCount;
        // Booleans are checked against the float array because declarations keep their values
        // there; the element counts must agree with what FloatCount gives for the same types.
        if (!DeclarationsValid(declarations->m_NumberEntries, float_count, 1) ||
            !DeclarationsValid(declarations->m_Vector3Entries, float_count, 3) ||
            !DeclarationsValid(declarations->m_Vector4Entries, float_count, 4) ||
            !DeclarationsValid(declarations->m_QuatEntries, float_count, 4) ||
            !DeclarationsValid(declarations->m_BoolEntries, float_count, 1) ||
            !DeclarationsValid(declarations->m_HashEntries, hash_count, 1) ||
            !DeclarationsValid(declarations->m_UrlEntries, string_count, 1))
            return 0;

        PropertyContainerParameters params;
        params.m_NumberCount = declarations->m_NumberEntries.m_ArrayCount;
        params.m_Vector3Count = declarations->m_Vector3Entries.m_ArrayCount;
        params.m_Vector4Count = declarations->m_Vector4Entries.m_ArrayCount;
        params.m_QuatCount = declarations->m_QuatEntries.m_ArrayCount;
        params.m_BoolCount = declarations->m_BoolEntries.m_ArrayCount;
        params.m_HashCount = declarations->m_HashEntries.m_ArrayCount;
        params.m_URLStringCount = declarations->m_UrlEntries.m_ArrayCount;
        // Summed over entries rather than over the string array, since two entries naming the same
        // string each get their own copy. The null handling and the extra byte mirror
        // PushURLString, so the pool fits exactly.
        uint64_t url_bytes = 0;
        for (uint32_t i = 0; i < params.m_URLStringCount; ++i)
        {
            const char* text = declarations->m_StringValues[declarations->m_UrlEntries[i].m_Index];
            url_bytes += (text ? strlen(text) : 0) + 1;
        }
        // Tested while still 64 bits wide, so that the narrowing below cannot lose anything.
        if (url_bytes > MAX_CONTAINER_COUNT)
            return 0;
        params.m_URLStringSize = (uint32_t)url_bytes;

        PropertyContainerBuilder* builder = CreatePropertyContainerBuilder(params);
        if (!builder)
            return 0;
        // The push order decides which entry answers if an id is declared under more than one
        // type: numbers come first and URLs last, and lookup takes the earliest match.
        PushFloatEntries(builder, declarations, declarations->m_NumberEntries, PROPERTY_TYPE_NUMBER);
        PushFloatEntries(builder, declarations, declarations->m_Vector3Entries, PROPERTY_TYPE_VECTOR3);
        PushFloatEntries(builder, declarations, declarations->m_Vector4Entries, PROPERTY_TYPE_VECTOR4);
        PushFloatEntries(builder, declarations, declarations->m_QuatEntries, PROPERTY_TYPE_QUAT);
        for (uint32_t i = 0; i < declarations->m_BoolEntries.m_ArrayCount; ++i)
        {
            const tnGameObjectTDF::PropertyDeclarationEntry& entry = declarations->m_BoolEntries[i];
            // NaN compares unequal to 0, so it reads as true.
            PushBool(builder, entry.m_Id, declarations->m_FloatValues[entry.m_Index] != 0.0f);
        }
        for (uint32_t i = 0; i < declarations->m_HashEntries.m_ArrayCount; ++i)
        {
            const tnGameObjectTDF::PropertyDeclarationEntry& entry = declarations->m_HashEntries[i];
            PushHash(builder, entry.m_Id, declarations->m_HashValues[entry.m_Index]);
        }
        for (uint32_t i = 0; i < declarations->m_UrlEntries.m_ArrayCount; ++i)
        {
            const tnGameObjectTDF::PropertyDeclarationEntry& entry = declarations->m_UrlEntries[i];
            PushURLString(builder, entry.m_Id, declarations->m_StringValues[entry.m_Index]);
        }
        return CreatePropertyContainer(builder);
    }

    // A linear scan, as ids are kept in push order and not sorted. The merge calls it for the base
    // entries in both of its passes, so its cost grows with the product of the two sizes.
    static bool HasEntry(const PropertyContainer* container, tnHash64 id)
    {
        for (uint32_t i = 0; i < container->m_Count; ++i)
        {
            if (container->m_Ids[i] == id)
                return true;
        }
        return false;
    }

    // Covers URLs stored in binary form; URL text also needs its length and is counted by
    // CountEntry. A new property type has to be added here, in CopyEntry and in
    // PropertyContainerGetProperty, or merging and reading will not accept it.
    bool CountPropertyValue(uint32_t kind, PropertyContainerParameters* params)
    {
        switch (kind)
        {
            case PROPERTY_TYPE_NUMBER:  ++params->m_NumberCount; return true;
            case PROPERTY_TYPE_HASH:    ++params->m_HashCount; return true;
            case PROPERTY_TYPE_URL:     ++params->m_URLCount; return true;
            case PROPERTY_TYPE_VECTOR3: ++params->m_Vector3Count; return true;
            case PROPERTY_TYPE_VECTOR4: ++params->m_Vector4Count; return true;
            case PROPERTY_TYPE_QUAT:    ++params->m_QuatCount; return true;
            case PROPERTY_TYPE_BOOLEAN: ++params->m_BoolCount; return true;
            default: return false;
        }
    }

    // Adds what one entry needs to the sizing counts.
    static void CountEntry(const PropertyContainer* container, uint32_t i, PropertyContainerParameters* params)
    {
        if (container->m_Kinds[i] == PROPERTY_CONTAINER_KIND_URL_STRING)
        {
            ++params->m_URLStringCount;
            // The text length is not stored in the container, so it is measured again, with one
            // byte added for the terminator.
            params->m_URLStringSize += (uint32_t)strlen(container->m_BytePool + container->m_ValueOffsets[i]) + 1;
            return;
        }
        if (!CountPropertyValue(container->m_Kinds[i], params))
            TN_ASSERT_MSG(false, "unknown property container entry kind");
    }

    // Goes through the push functions instead of copying the arrays, because a value usually lands
    // at another offset in the new pools and the push records that new offset.
    static void CopyEntry(PropertyContainerBuilder* builder, const PropertyContainer* container, uint32_t i)
    {
        const tnHash64 id = container->m_Ids[i];
        const uint32_t offset = container->m_ValueOffsets[i];
        const uint32_t kind = container->m_Kinds[i];
        switch (kind)
        {
            case PROPERTY_TYPE_NUMBER:
            case PROPERTY_TYPE_VECTOR3:
            case PROPERTY_TYPE_VECTOR4:
            case PROPERTY_TYPE_QUAT:
                PushFloatType(builder, id, (PropertyType)kind, &container->m_FloatPool[offset]);
                break;
            case PROPERTY_TYPE_HASH:    PushHash(builder, id, container->m_HashPool[offset]); break;
            // The source offset is in bytes, so it is applied to a char pointer before the cast
            // back to a URL.
            case PROPERTY_TYPE_URL:     PushURL(builder, id, *(const tnMessage::URL*)((const char*)container->m_URLPool + offset)); break;
            case PROPERTY_TYPE_BOOLEAN: PushBool(builder, id, container->m_BytePool[offset] != 0); break;
            case PROPERTY_CONTAINER_KIND_URL_STRING: PushURLString(builder, id, container->m_BytePool + offset); break;
            default: TN_ASSERT_MSG(false, "unknown property container entry kind"); break;
        }
    }

    // Counts first, then copies. Overrides {a, b} merged with base {b, c} give a and b from
    // overrides followed by c from base. Duplicates within one input are carried over in order, so
    // the first of them still answers.
    PropertyContainer* MergePropertyContainers(const PropertyContainer* base, const PropertyContainer* overrides)
    {
        TN_ASSERT(base != 0);
        TN_ASSERT(overrides != 0);
        PropertyContainerParameters params;
        for (uint32_t i = 0; i < overrides->m_Count; ++i)
            CountEntry(overrides, i, &params);
        // This selection must stay the same as in the copying loop below. If copying took an entry
        // that was not counted here, the push would run beyond the capacity and assert.
        for (uint32_t i = 0; i < base->m_Count; ++i)
        {
            if (!HasEntry(overrides, base->m_Ids[i]))
                CountEntry(base, i, &params);
        }

        PropertyContainerBuilder* builder = CreatePropertyContainerBuilder(params);
        if (!builder)
            return 0;
        for (uint32_t i = 0; i < overrides->m_Count; ++i)
            CopyEntry(builder, overrides, i);
        for (uint32_t i = 0; i < base->m_Count; ++i)
        {
            if (!HasEntry(overrides, base->m_Ids[i]))
                CopyEntry(builder, base, i);
        }
        return CreatePropertyContainer(builder);
    }

    // Runs on each read and stores nothing back, so a container shared by several owners can give
    // each of them its own URL for the same text.
    static PropertyResult ResolveURLString(const Properties* properties, const char* text, PropertyValue* out_value)
    {
        // Resolving needs the owner's Lua state; a set read outside a script cannot resolve.
        if (!properties || !properties->m_ResolvePathUserData)
            return PROPERTY_RESULT_INVALID_FORMAT;
        lua_State* L = (lua_State*)properties->m_ResolvePathUserData;
        tnMessage::URL default_url;
        // Without a get-URL callback this cleared URL is what the text is resolved against.
        tnMessage::ClearURL(&default_url);
        if (properties->m_GetURLCallback)
            properties->m_GetURLCallback(properties->m_ResolvePathUserData, &default_url);
        tnMessage::URL url;
        if (tnScript::ResolveURLText(L, text, &url, &default_url) != tnMessage::RESULT_OK)
            return PROPERTY_RESULT_INVALID_FORMAT;
        // Written after resolving has succeeded, so a failed read leaves out_value untouched.
        out_value->m_Type = PROPERTY_TYPE_URL;
        out_value->m_URL = url;
        return PROPERTY_RESULT_OK;
    }

    // Finds the entry by id, then uses its kind to choose the pool and the unit of the offset. A
    // null container reads as an empty one, which lets a layered lookup move on to the next layer.
    PropertyResult PropertyContainerGetProperty(const Properties* properties, void* user_data, tnHash64 id, PropertyValue* out_value)
    {
        const PropertyContainer* container = (const PropertyContainer*)user_data;
        if (!container)
            return PROPERTY_RESULT_NOT_FOUND;
        uint32_t i = 0;
        while (i < container->m_Count && container->m_Ids[i] != id)
            ++i;
        // The scan reached the end without a match; this also covers a container with no entries.
        if (i == container->m_Count)
            return PROPERTY_RESULT_NOT_FOUND;

        const uint32_t offset = container->m_ValueOffsets[i];
        const uint32_t kind = container->m_Kinds[i];
        switch (kind)
        {
            case PROPERTY_TYPE_NUMBER:
                *out_value = PropertyValue(container->m_FloatPool[offset]);
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_HASH:
                *out_value = PropertyValue(container->m_HashPool[offset]);
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_URL:
                out_value->m_Type = PROPERTY_TYPE_URL;
                memcpy(&out_value->m_URL, (const char*)container->m_URLPool + offset, sizeof(tnMessage::URL));
                return PROPERTY_RESULT_OK;
            case PROPERTY_TYPE_VECTOR3:
            case PROPERTY_TYPE_VECTOR4:
            case PROPERTY_TYPE_QUAT:
            {
                const float* v = &container->m_FloatPool[offset];
                out_value->m_Type = kind;
                out_value->m_V4[0] = v[0];
                out_value->m_V4[1] = v[1];
                out_value->m_V4[2] = v[2];
                // A vector3 owns just three floats in the pool, so v[3] would belong to the next
                // value or lie past the floats. The fourth component is set to zero instead.
                out_value->m_V4[3] = kind == PROPERTY_TYPE_VECTOR3 ? 0.0f : v[3];
                return PROPERTY_RESULT_OK;
            }
            case PROPERTY_TYPE_BOOLEAN:
                *out_value = PropertyValue(container->m_BytePool[offset] != 0);
                return PROPERTY_RESULT_OK;
            case PROPERTY_CONTAINER_KIND_URL_STRING:
                // May return INVALID_FORMAT although the id exists, which ends a layered lookup
                // instead of falling through to the defaults.
                return ResolveURLString(properties, container->m_BytePool + offset, out_value);
            default:
                return PROPERTY_RESULT_UNSUPPORTED_TYPE;
        }
    }

    // ---- Property resources ----

    tnResource::Result LoadPropertyResources(tnResource::HFactory factory, const char* const* paths, uint32_t count,
                                             tnArray<void*>& out_resources)
    {
        TN_ASSERT(out_resources.Size() == 0);
        // Room for all paths is reserved once, so the pushes in the loop stay within capacity.
        // Resources end up in the same order as their paths.
        out_resources.SetCapacity(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            void* resource = 0;
            tnResource::Result result = tnResource::Get(factory, paths[i], &resource);
            if (result != tnResource::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_ERROR, LOG_DOMAIN, "Could not load property resource '%s' (%d)", paths[i], (int)result);
                // The failed resource was not pushed, so this releases exactly those acquired
                // before it: if the third of three paths fails, the first two are released.
                UnloadPropertyResources(factory, out_resources);
                return result;
            }
            out_resources.Push(resource);
        }
        return tnResource::RESULT_OK;
    }

    // Releases one reference per array element. The array ends up empty, so a second call releases
    // nothing and the array can be passed to LoadPropertyResources again.
    void UnloadPropertyResources(tnResource::HFactory factory, tnArray<void*>& resources)
    {
        for (uint32_t i = 0; i < resources.Size(); ++i)
            tnResource::Release(factory, resources[i]);
        resources.SetSize(0);
        resources.SetCapacity(0);
    }
}
