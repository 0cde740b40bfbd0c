// Resource types whose object is a record holding their decoded message
// (m_Desc): create, destroy and a recreate that swaps the message in place.
#ifndef TN_GAMESYS_RES_DESC_RECORD_H
#define TN_GAMESYS_RES_DESC_RECORD_H

#include "gamesys/gamesys_private.h"

namespace tnGameSystem
{
    // The type of the record's m_Desc pointer decides which message is decoded. The record is
    // published only on success, and any other fields are for the caller to fill afterwards, as is
    // the resource size.
    template <typename Record>
    tnResource::Result CreateDescRecord(const tnResource::CreateCallbackParams* params)
    {
        Record* record = new Record();
        tnResource::Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &record->m_Desc, tnResource::RESULT_FORMAT_ERROR);
        if (r != tnResource::RESULT_OK)
        {
            delete record;
            return r;
        }
        params->m_Resource->m_Resource = record;
        return tnResource::RESULT_OK;
    }

    // Frees the message and the record only, so anything else a record owns must be released
    // before this call.
    template <typename Record>
    tnResource::Result DestroyDescRecord(const tnResource::DestroyCallbackParams* params)
    {
        Record* record = (Record*)params->m_Resource->m_Resource;
        FreeMessage(record->m_Desc);
        delete record;
        return tnResource::RESULT_OK;
    }

    // Decodes into a local first, so a bad file leaves the old message in use. The record's
    // address and other fields survive, but pointers into the old message do not and must be
    // fetched again.
    template <typename Record>
    tnResource::Result RecreateDescRecord(const tnResource::RecreateCallbackParams* params)
    {
        Record* record = (Record*)params->m_Resource->m_Resource;
        decltype(record->m_Desc) desc = 0;
        tnResource::Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &desc, tnResource::RESULT_FORMAT_ERROR);
        if (r != tnResource::RESULT_OK)
            return r;
        FreeMessage(record->m_Desc);
        record->m_Desc = desc;
        return tnResource::RESULT_OK;
    }
}

#endif
