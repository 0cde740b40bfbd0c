// The create, destroy and recreate of resource types whose record is their
// decoded message and the resources it names: the record holds the preload
// message, acquires its dependencies and gives all of it back on failure; a
// recreate builds a second record aside and copies it over the first.
#ifndef TN_GAMESYS_RES_MESSAGE_RECORD_H
#define TN_GAMESYS_RES_MESSAGE_RECORD_H

#include "gamesys/gamesys_private.h"
#include "resource/resource.h"

namespace tnGameSystem
{
    // Record has a member m_Desc of type Message*; Acquire fills the rest from
    // it, ReleaseMembers gives back the message and what was acquired and
    // clears the record. A recreate whose bytes do not decode answers
    // DecodeFailure.
    template <typename Record, typename Message, tnResource::Result (*Acquire)(tnResource::HFactory, Record*),
              void (*ReleaseMembers)(tnResource::HFactory, Record*),
              tnResource::Result DecodeFailure = tnResource::RESULT_FORMAT_ERROR>
    struct MessageRecord
    {
        static tnResource::Result Create(const tnResource::CreateCallbackParams* params)
        {
            Record* record = new Record();
            record->m_Desc = (Message*)params->m_PreloadData;
            tnResource::Result r = Acquire(params->m_Factory, record);
            if (r != tnResource::RESULT_OK)
            {
                ReleaseMembers(params->m_Factory, record);
                delete record;
                return r;
            }
            params->m_Resource->m_Resource = record;
            return tnResource::RESULT_OK;
        }

        static tnResource::Result Destroy(const tnResource::DestroyCallbackParams* params)
        {
            Record* record = (Record*)params->m_Resource->m_Resource;
            ReleaseMembers(params->m_Factory, record);
            delete record;
            return tnResource::RESULT_OK;
        }

        static tnResource::Result Recreate(const tnResource::RecreateCallbackParams* params)
        {
            Record next = Record();
            tnResource::Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &next.m_Desc, DecodeFailure);
            if (r != tnResource::RESULT_OK)
                return r;
            r = Acquire(params->m_Factory, &next);
            if (r != tnResource::RESULT_OK)
            {
                ReleaseMembers(params->m_Factory, &next);
                return r;
            }
            Record* record = (Record*)params->m_Resource->m_Resource;
            ReleaseMembers(params->m_Factory, record);
            *record = next;
            return tnResource::RESULT_OK;
        }
    };
}

#endif
