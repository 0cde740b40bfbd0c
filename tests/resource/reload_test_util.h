// The "textc" test type of the reload and HTTP tests: an object holding the
// file's text, recreated in place, or as a new object when the new text
// starts with "swap:"; and a record of what its callbacks and the reload
// listeners saw, in order.
#ifndef TN_TESTS_RESOURCE_RELOAD_TEST_UTIL_H
#define TN_TESTS_RESOURCE_RELOAD_TEST_UTIL_H

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "resource/resource.h"

namespace tnReloadTest
{
    struct Text
    {
        std::string m_Text;
    };

    // What SetResource hands the type as its decoded message.
    struct TextMessage
    {
        const char* m_Text;
    };

    struct TextContext
    {
        int                        m_Creates = 0;
        int                        m_Recreates = 0;
        std::vector<Text*>         m_Destroyed;
        // Events in order: "create <text>", "recreate <text>", "destroy <text>",
        // "listener <name or null> <text>".
        std::vector<std::string>   m_Events;
        // Answered by recreate without touching the object, when not OK.
        tnResource::Result         m_RecreateResult = tnResource::RESULT_OK;
        tnResource::RecreateCallbackParams m_LastRecreate = {};
    };

    inline std::string BufferText(const void* buffer, uint32_t size)
    {
        return buffer ? std::string((const char*)buffer, size) : std::string();
    }

    inline tnResource::Result TextCreate(const tnResource::CreateCallbackParams* params)
    {
        TextContext* context = (TextContext*)params->m_Context;
        Text* text = new Text;
        text->m_Text = BufferText(params->m_Buffer, params->m_BufferSize);
        context->m_Creates++;
        context->m_Events.push_back("create " + text->m_Text);
        tnResource::SetDescriptorResource(params->m_Resource, text);
        return tnResource::RESULT_OK;
    }

    inline tnResource::Result TextDestroy(const tnResource::DestroyCallbackParams* params)
    {
        TextContext* context = (TextContext*)params->m_Context;
        Text* text = (Text*)params->m_Resource->m_Resource;
        context->m_Destroyed.push_back(text);
        context->m_Events.push_back("destroy " + text->m_Text);
        delete text;
        return tnResource::RESULT_OK;
    }

    inline tnResource::Result TextRecreate(const tnResource::RecreateCallbackParams* params)
    {
        TextContext* context = (TextContext*)params->m_Context;
        context->m_Recreates++;
        context->m_LastRecreate = *params;
        if (context->m_RecreateResult != tnResource::RESULT_OK)
            return context->m_RecreateResult;
        std::string text = params->m_Message ? std::string(((const TextMessage*)params->m_Message)->m_Text)
                                             : BufferText(params->m_Buffer, params->m_BufferSize);
        context->m_Events.push_back("recreate " + text);
        tnResource::ResourceDescriptor* rd = params->m_Resource;
        if (text.compare(0, 5, "swap:") == 0)
        {
            Text* fresh = new Text;
            fresh->m_Text = text;
            rd->m_OldResource = rd->m_Resource;
            rd->m_Resource = fresh;
        }
        else
        {
            ((Text*)rd->m_Resource)->m_Text = text;
        }
        return tnResource::RESULT_OK;
    }

    // "textc" with recreate, "norecc" without.
    inline void RegisterTextTypes(tnResource::HFactory factory, TextContext* context)
    {
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(factory, "textc", context, 0, TextCreate, 0,
                                                                          TextDestroy, TextRecreate));
        ASSERT_EQ(tnResource::RESULT_OK, tnResource::RegisterResourceType(factory, "norecc", context, 0, TextCreate, 0,
                                                                          TextDestroy, 0));
    }

    // A reload listener whose user data is the context.
    inline void RecordReload(const tnResource::ReloadedCallbackParams* params)
    {
        TextContext* context = (TextContext*)params->m_UserData;
        context->m_Events.push_back(std::string("listener ") + (params->m_Name ? params->m_Name : "null") + " " +
                                    ((Text*)params->m_Resource->m_Resource)->m_Text);
    }

    inline std::string TextOf(void* resource)
    {
        return ((Text*)resource)->m_Text;
    }
}

#endif
