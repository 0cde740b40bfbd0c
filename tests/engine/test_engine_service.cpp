// The null engine service and frame recorder answer as the engine expects:
// no service, no recorder, every recording attempt refused.
#include <gtest/gtest.h>

#include "engine/engine_service.h"

// Pins the fixed answers of both null implementations: asking for the default port gives 8001
// while an explicit port comes back unchanged, and the service's New hands out a null handle that
// GetExtensionHandle must accept. Starting a recorder fails with -3, and the null handle it leaves
// must still be accepted by RecordFrame and Delete.
TEST(EngineService, NullServiceAnswersDefaultsAndNothing)
{
    EXPECT_EQ(8001, tnEngineService::GetServicePort(tnEngineService::DEFAULT_PORT));
    EXPECT_EQ(1234, tnEngineService::GetServicePort(1234));
    tnEngineService::HEngineService service = tnEngineService::New(8001);
    EXPECT_EQ((tnEngineService::HEngineService)0, service);
    EXPECT_EQ((void*)0, tnEngineService::GetExtensionHandle(service));
}

TEST(EngineService, RecorderRefusesToStart)
{
    tnRecord::RecordParams params;
    EXPECT_EQ(0u, params.m_Width);
    EXPECT_EQ(0u, params.m_Height);
    EXPECT_EQ(0u, params.m_ContainerFormat);
    EXPECT_EQ(0u, params.m_VideoCodec);
    EXPECT_EQ((const char*)0, params.m_Filename);
    EXPECT_EQ(30u, params.m_Fps);

    params.m_Width = 64;
    params.m_Height = 32;
    params.m_Filename = "out.webm";
    // Starts non-null, so the null check below proves that New itself clears the handle when it
    // fails.
    tnRecord::HRecorder recorder = (tnRecord::HRecorder)1;
    EXPECT_EQ(-3, tnRecord::New(&params, &recorder));
    EXPECT_EQ((tnRecord::HRecorder)0, recorder);
    uint8_t pixels[16] = {};
    EXPECT_EQ(-3, tnRecord::RecordFrame(recorder, pixels, sizeof(pixels), 0));
    EXPECT_EQ(0, tnRecord::Delete(recorder));
}
