// Per-type tables: wire types and the widths fields occupy in a structure.
#ifndef TN_TDF_TDF_UTIL_H
#define TN_TDF_TDF_UTIL_H

#include <stdint.h>
#include "tdf/tdf.h"

namespace tnTDF
{
    enum WireType
    {
        WIRE_TYPE_VARINT           = 0,
        WIRE_TYPE_FIXED64          = 1,
        WIRE_TYPE_LENGTH_DELIMITED = 2,
        WIRE_TYPE_START_GROUP      = 3,
        WIRE_TYPE_END_GROUP        = 4,
        WIRE_TYPE_FIXED32          = 5,
    };

    // The wire type a field of this type is written with; -1 for types the runtime does not handle.
    inline int GetWireType(uint32_t type)
    {
        switch (type)
        {
            case TYPE_DOUBLE:  return WIRE_TYPE_FIXED64;
            case TYPE_FLOAT:   return WIRE_TYPE_FIXED32;
            case TYPE_INT64:
            case TYPE_UINT64:
            case TYPE_INT32:
            case TYPE_UINT32:
            case TYPE_ENUM:
            case TYPE_BOOL:    return WIRE_TYPE_VARINT;
            case TYPE_STRING:
            case TYPE_BYTES:
            case TYPE_MESSAGE: return WIRE_TYPE_LENGTH_DELIMITED;
            default:           return -1;
        }
    }

    // Bytes one value of the type takes in a structure (an array element for
    // repeated fields). Messages take their descriptor's m_Size.
    inline uint32_t GetElementSize(const FieldDesc* field)
    {
        switch (field->m_Type)
        {
            case TYPE_DOUBLE:
            case TYPE_INT64:
            case TYPE_UINT64:
            case TYPE_STRING:  return 8;
            case TYPE_FLOAT:
            case TYPE_INT32:
            case TYPE_UINT32:
            case TYPE_ENUM:    return 4;
            case TYPE_BOOL:    return 1;
            case TYPE_MESSAGE: return field->m_MessageDescriptor->m_Size;
            case TYPE_BYTES:   return 1;
            default:           return 0;
        }
    }
}

#endif
