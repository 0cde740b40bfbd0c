// Reboot requests on an engine that has nothing but its construction: the
// arguments of a later request replace those of an earlier one in the same
// frame, whose copies are freed (the leak check of the sanitizer build sees
// any that are not).
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "engine/engine_private.h"
#include "script/system_tdf.h"
#include "tdf/tdf.h"

namespace
{
    // A reboot message as it lies on the socket: the texts follow the
    // structure and the fields hold their offsets; null for none.
    void PostReboot(tnMessage::SocketId socket, const std::vector<const char*>& args)
    {
        std::vector<uint8_t> payload(sizeof(tnSystemTDF::Reboot));
        const char** fields = (const char**)payload.data();
        for (size_t i = 0; i < args.size(); ++i)
        {
            if (!args[i])
                continue;
            const size_t at = payload.size();
            payload.insert(payload.end(), args[i], args[i] + strlen(args[i]) + 1);
            fields = (const char**)payload.data();
            fields[i] = (const char*)(uintptr_t)at;
        }
        tnMessage::URL receiver;
        tnMessage::ClearURL(&receiver);
        receiver.m_Socket = socket;
        const tnTDF::MessageDesc* desc = tnSystemTDF::Reboot::m_TDFDescriptor;
        ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::Post(0, &receiver, desc->m_NameHash, 0, (uintptr_t)desc, payload.data(),
                                                        (uint32_t)payload.size(), 0));
    }
}

TEST(SystemReboot, ALaterRebootReplacesAndFreesTheEarlierArguments)
{
    tnTDF::BuildDescriptorRegistry();
    tnMessage::SocketId socket = 0;
    ASSERT_EQ(tnMessage::RESULT_OK, tnMessage::NewSocket("@system", &socket));
    tnEngine::Engine* engine = new tnEngine::Engine(0);

    PostReboot(socket, {"1", "2", "3", "4", "5", "6"});
    PostReboot(socket, {"only", 0, "ignored"});
    EXPECT_EQ(2u, tnMessage::Dispatch(socket, tnEngine::DispatchSystemMessage, engine));

    ASSERT_EQ(2, engine->m_RebootArgCount);
    EXPECT_STREQ("tnengine", engine->m_RebootArgs[0]);
    EXPECT_STREQ("only", engine->m_RebootArgs[1]);
    for (uint32_t i = 2; i < tnEngine::MAX_REBOOT_ARGS; ++i)
        EXPECT_EQ((char*)0, engine->m_RebootArgs[i]) << "slot " << i;
    EXPECT_EQ(1, engine->m_RunResult);
    EXPECT_FALSE(engine->m_Alive);

    tnEngine::Delete(engine);
    tnMessage::DeleteSocket(socket);
}
