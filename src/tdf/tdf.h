// Data-definition messages: static descriptors of generated structures, the
// registry that finds them by name hash, and loading and saving of their
// protobuf wire encoding.
#ifndef TN_TDF_TDF_H
#define TN_TDF_TDF_H

#include <stdint.h>
#include <tnsdk/tlib/array.h>

namespace tnTDF
{
    enum Type
    {
        TYPE_DOUBLE   = 1,
        TYPE_FLOAT    = 2,
        TYPE_INT64    = 3,
        TYPE_UINT64   = 4,
        TYPE_INT32    = 5,
        TYPE_FIXED64  = 6,
        TYPE_FIXED32  = 7,
        TYPE_BOOL     = 8,
        TYPE_STRING   = 9,
        TYPE_GROUP    = 10,
        TYPE_MESSAGE  = 11,
        TYPE_BYTES    = 12,
        TYPE_UINT32   = 13,
        TYPE_ENUM     = 14,
        TYPE_SFIXED32 = 15,
        TYPE_SFIXED64 = 16,
        TYPE_SINT32   = 17,
        TYPE_SINT64   = 18,
    };

    enum Label
    {
        LABEL_OPTIONAL = 1,
        LABEL_REQUIRED = 2,
        LABEL_REPEATED = 3,
    };

    enum Result
    {
        RESULT_OK                = 0,
        RESULT_WIRE_FORMAT_ERROR = 2,
        RESULT_IO_ERROR          = 3,
        RESULT_VERSION_MISMATCH  = 4,
        RESULT_MISSING_REQUIRED  = 5,
        RESULT_INTERNAL_ERROR    = 1000,
    };

    enum LoadOption
    {
        // String, bytes and repeated-array pointers are stored as offsets from the block start.
        LOAD_OPTION_RELATIVE_POINTERS = 1 << 0,
    };

    // Fields a loader tracks per message level; descriptors never need more.
    enum { TDF_MAX_FIELDS = 128 };
    // Sub-message levels below the top one that a load accepts.
    enum { TDF_MAX_NESTING = 100 };

    struct MessageDesc;

    struct FieldDesc
    {
        const char*  m_Name;
        uint32_t     m_Number : 22;
        uint32_t     m_Type : 6;
        uint32_t     m_Label : 4;
        MessageDesc* m_MessageDescriptor;
        uint32_t     m_Offset;
        const void*  m_DefaultValue;
    };

    struct MessageDesc
    {
        uint16_t     m_Version;
        const char*  m_Name;
        uint64_t     m_NameHash;
        uint32_t     m_Size;
        FieldDesc*   m_Fields;
        uint8_t      m_FieldCount;
        MessageDesc* m_Next;
    };

    struct EnumValueDesc
    {
        const char* m_Name;
        int32_t     m_Value;
    };

    struct EnumDesc
    {
        uint16_t             m_Version;
        const char*          m_Name;
        const EnumValueDesc* m_EnumValues;
        uint8_t              m_EnumValueCount;
    };

    // Every repeated field and every bytes field. In a relocatable message
    // m_Data holds an offset instead of a pointer.
    template <typename T>
    struct RepeatedField
    {
        T*       m_Data;
        uint32_t m_ArrayCount;

        T& operator[](uint32_t i) { return m_Data[i]; }
        const T& operator[](uint32_t i) const { return m_Data[i]; }
    };

    struct Registration
    {
        explicit Registration(MessageDesc* desc);
    };

    // Prepends the descriptor to the global list; run by static initialisers.
    Registration* RegisterMessageDescriptor(Registration* registration, MessageDesc* desc);
    // The head of the global list, newest registration first.
    MessageDesc* GetFirstDescriptor();
    // Rebuilds the registry from the list; among equal names the newest wins.
    void BuildDescriptorRegistry();
    MessageDesc* FindDescriptorByHash(uint64_t name_hash);
    MessageDesc* FindDescriptorByName(const char* name);

    // 0x80000000 when no value has that name (exact comparison).
    int32_t GetEnumValue(const EnumDesc* desc, const char* name);
    // The first value's name, or null.
    const char* GetEnumName(const EnumDesc* desc, int32_t value);
    const FieldDesc* FindFieldByNumber(const MessageDesc* desc, uint32_t number, uint32_t* index);

    // Loads protobuf bytes into one 16-byte-aligned block whose pointers point
    // into itself. The caller sets *message to null first: it is written only
    // on success or when the final pass fails.
    Result LoadMessage(const void* buffer, uint32_t buffer_size, const MessageDesc* desc, void** message, uint32_t options, uint32_t* size);
    Result LoadMessage(const void* buffer, uint32_t buffer_size, const MessageDesc* desc, void** message);
    Result LoadMessageFromFile(const char* path, const MessageDesc* desc, void** message);
    void   FreeLoadedMessage(void* message);
    // Turns the offsets of a relocatable message back into pointers, in place.
    Result RebasePointers(const MessageDesc* desc, void* message);

    template <typename T>
    Result LoadMessage(const void* buffer, uint32_t buffer_size, T** message)
    {
        return LoadMessage(buffer, buffer_size, T::m_TDFDescriptor, (void**)message);
    }

    // Writes 'size' bytes; false stops the save with RESULT_IO_ERROR.
    typedef bool (*SaveFunction)(void* context, const void* data, uint32_t size);

    Result SaveMessage(const void* message, const MessageDesc* desc, void* context, SaveFunction save_function);
    Result SaveMessageSize(const void* message, const MessageDesc* desc, uint32_t* size);
    Result SaveMessageToArray(const void* message, const MessageDesc* desc, tnArray<uint8_t>& array);
    Result SaveMessageToFile(const void* message, const MessageDesc* desc, const char* path);
}

#endif
