// The create, destroy and recreate of resource types whose record is built
// from their decoded message and the resources it names: the record takes the
// preload message, acquires its dependencies and gives all of it back on
// failure; a recreate builds a second record aside and moves it over the first.
#ifndef TN_GAMESYS_RES_MESSAGE_RECORD_H
#define TN_GAMESYS_RES_MESSAGE_RECORD_H

#include "gamesys/gamesys_private.h"
#include "resource/resource.h"
#include "tlib/core/hash.h"

namespace tnGameSystem
{
    // What a record is built with.
    struct RecordBuild
    {
        tnResource::HFactory m_Factory;
        void*                m_Context;  // the resource type's context
        const char*          m_Path;     // the file name; for content handed in, the reverse text of its name
        bool                 m_Recreate;
    };

    // The defaults of a resource type's description (below).
    template <typename RecordType, typename MessageType>
    struct RecordTypeDefaults
    {
        typedef RecordType  Record;
        typedef MessageType Message;
        // A recreate whose bytes do not decode answers this.
        static constexpr tnResource::Result DECODE_FAILURE = tnResource::RESULT_FORMAT_ERROR;
        // After the record's own members were given back.
        static void Replace(Record* record, Record* next) { *record = *next; }
        // The memory size reported; 0 reports none (the file size counts).
        static uint32_t ResourceSize(const Record*, uint32_t) { return 0; }
    };

    // Type describes the resource type: its Record and Message, and
    //   Result Acquire(const RecordBuild&, Message*, Record*): builds the record,
    //       taking the message over even when it fails;
    //   void ReleaseMembers(HFactory, Record*): gives back the message and
    //       what was acquired, keeping the record;
    // with the rest from RecordTypeDefaults unless it says otherwise.
    template <typename Type>
    struct ResourceRecord
    {
        typedef typename Type::Record  Record;
        typedef typename Type::Message Message;

        static tnResource::Result Create(const tnResource::CreateCallbackParams* params)
        {
            Record* record = new Record();
            const RecordBuild build = {params->m_Factory, params->m_Context, params->m_Filename, false};
            tnResource::Result r = Type::Acquire(build, (Message*)params->m_PreloadData, record);
            if (r != tnResource::RESULT_OK)
            {
                Type::ReleaseMembers(params->m_Factory, record);
                delete record;
                return r;
            }
            params->m_Resource->m_Resource = record;
            params->m_Resource->m_ResourceSize = Type::ResourceSize(record, params->m_BufferSize);
            return tnResource::RESULT_OK;
        }

        static tnResource::Result Destroy(const tnResource::DestroyCallbackParams* params)
        {
            Record* record = (Record*)params->m_Resource->m_Resource;
            Type::ReleaseMembers(params->m_Factory, record);
            delete record;
            return tnResource::RESULT_OK;
        }

        static tnResource::Result Recreate(const tnResource::RecreateCallbackParams* params)
        {
            Message* message = 0;
            tnResource::Result r = DecodeMessage(params->m_Buffer, params->m_BufferSize, &message, Type::DECODE_FAILURE);
            if (r != tnResource::RESULT_OK)
                return r;
            Record next = Record();
            const char* path = params->m_Filename ? params->m_Filename : tnHashReverseSafe64(params->m_NameHash);
            const RecordBuild build = {params->m_Factory, params->m_Context, path, true};
            r = Type::Acquire(build, message, &next);
            if (r != tnResource::RESULT_OK)
            {
                Type::ReleaseMembers(params->m_Factory, &next);
                return r;
            }
            Record* record = (Record*)params->m_Resource->m_Resource;
            Type::ReleaseMembers(params->m_Factory, record);
            Type::Replace(record, &next);
            params->m_Resource->m_ResourceSize = Type::ResourceSize(record, params->m_BufferSize);
            return tnResource::RESULT_OK;
        }
    };

    // A record with a member m_Desc of type Message*, which AcquireMembers fills
    // the rest from; ReleaseMembers gives back the message and what was
    // acquired and clears the record.
    template <typename Record, typename Message, tnResource::Result (*AcquireMembers)(tnResource::HFactory, Record*),
              void (*ReleaseRecordMembers)(tnResource::HFactory, Record*),
              tnResource::Result DecodeFailure = tnResource::RESULT_FORMAT_ERROR>
    struct MessageRecordType : RecordTypeDefaults<Record, Message>
    {
        static constexpr tnResource::Result DECODE_FAILURE = DecodeFailure;

        static tnResource::Result Acquire(const RecordBuild& build, Message* message, Record* record)
        {
            record->m_Desc = message;
            return AcquireMembers(build.m_Factory, record);
        }

        static void ReleaseMembers(tnResource::HFactory factory, Record* record) { ReleaseRecordMembers(factory, record); }
    };

    template <typename Record, typename Message, tnResource::Result (*AcquireMembers)(tnResource::HFactory, Record*),
              void (*ReleaseRecordMembers)(tnResource::HFactory, Record*),
              tnResource::Result DecodeFailure = tnResource::RESULT_FORMAT_ERROR>
    struct MessageRecord
    : ResourceRecord<MessageRecordType<Record, Message, AcquireMembers, ReleaseRecordMembers, DecodeFailure>>
    {
    };
}

#endif
