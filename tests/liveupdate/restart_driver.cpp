// What survives a restart: CTest runs this three times in a row, as separate
// processes sharing one XDG_DATA_HOME.
//
//   tn_liveupdate_restart_driver RUN WORKDIR
//
// Run 1 stores a blob, run 2 finds it again and stores a second one, run 3
// reads both. Every run builds the same game (packing and signing are
// deterministic) into WORKDIR/game. Exit status 0 when all checks hold.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <mutex>
#include <string>
#include <vector>
#include "liveupdate/liveupdate.h"
#include "tlib/diag/log.h"
#include "tlib/thread/time.h"
#include "tlib/tlib.h"
#include "liveupdate/liveupdate_game.h"

using namespace tnLiveUpdateTest;

namespace
{
    int g_Failures = 0;
    // Guards g_Log, so a line logged by another thread can't collide with a search in LogContains.
    std::mutex g_LogMutex;
    std::string g_Log;

    void OnLine(void*, const char* line)
    {
        std::lock_guard<std::mutex> lock(g_LogMutex);
        g_Log += line;
        fputs(line, stderr);
    }

    // Searches all lines since the callback was set, so a check may come long after the line was
    // logged.
    bool LogContains(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(g_LogMutex);
        return g_Log.find(text) != std::string::npos;
    }

    // A failure is counted and the run goes on, so one run reports all failed checks; main turns
    // the count into the exit status.
    void Check(bool ok, const std::string& what)
    {
        if (!ok)
        {
            fprintf(stderr, "restart driver: FAILED: %s\n", what.c_str());
            ++g_Failures;
        }
    }

    struct Job
    {
        int  m_Calls = 0;
        bool m_Ok = false;
    };

    void OnJob(bool ok, void* context)
    {
        Job* job = (Job*)context;
        job->m_Calls++;
        job->m_Ok = ok;
    }

    // Blocks until the callback ran or 20000 frames of about 1 ms have passed. Success needs
    // exactly one call, so a timeout (0 calls) is a failure too.
    bool Store(const Blob& blob)
    {
        Job job;
        tnResource::ResourceBlob view;
        tnResource::MakeResourceBlob(blob.m_Bytes.data(), blob.m_Bytes.size(), &view);
        if (tnLiveUpdate::StoreResourceAsync(tnLiveUpdate::GetCurrentManifest(), blob.m_Digest.c_str(),
                                             (uint32_t)blob.m_Digest.size(), &view, OnJob, &job) != tnLiveUpdate::RESULT_OK)
            return false;
        for (int frame = 0; frame < 20000 && job.m_Calls == 0; ++frame)
        {
            tnLiveUpdate::Update();
            tnTime::Sleep(1000);
        }
        return job.m_Calls == 1 && job.m_Ok;
    }
}

int main(int argc, char** argv)
{
    // atoi gives 0 for text that isn't a number, so the range check rejects that as well.
    if (argc != 3 || atoi(argv[1]) < 1 || atoi(argv[1]) > 3)
    {
        fprintf(stderr, "usage: %s RUN(1-3) WORKDIR\n", argv[0]);
        // Status 2 stands for wrong usage or environment, 1 for a failed setup or check.
        return 2;
    }
    const int run = atoi(argv[1]);
    const std::string work = argv[2];
    const char* home = getenv("XDG_DATA_HOME");
    if (!home || !home[0])
    {
        fprintf(stderr, "restart driver: XDG_DATA_HOME must name the shared data home\n");
        return 2;
    }
    MakeFolders(home);
    tnLib::SetDebugEnabled(true);
    // Set before the factory is created, because the rename that later runs look for is logged
    // during the start.
    tnLog::SetCallback(OnLine, 0);
    SetEngineVersion();

    // The checks below use files[1] and files[2] by position, so keep this order.
    std::vector<GameFile> files = {
        { "/main/bundled.textc", "bundled text", true, "", {} },
        { "/lu/first.textc", "stored in the first run, compressed and enciphered", false, "lz4+xtea", {} },
        { "/lu/second.textc", "stored in the second run", false, "xtea", {} },
    };
    Game game;
    std::string error;
    if (!game.Build(work + "/game", files, ManifestOptions(), &error))
    {
        fprintf(stderr, "restart driver: %s\n", error.c_str());
        return 1;
    }
    const std::string folder = game.LiveUpdateFolder(home);

    // The loaders have to be registered before CreateFactory mounts the archives.
    tnResource::ClearArchiveLoaders();
    tnResource::RegisterDefaultArchiveLoader();
    tnLiveUpdate::RegisterArchiveLoaders();
    tnResource::FactoryParams params;
    params.m_Flags = tnResource::FACTORY_FLAG_LIVE_UPDATE;
    tnResource::HFactory factory = tnResource::CreateFactory(&params, game.Uri().c_str());
    if (!factory)
    {
        fprintf(stderr, "restart driver: no factory\n");
        return 1;
    }
    RegisterTextType(factory);
    tnLiveUpdate::Initialize(factory);

    // A store leaves its index under the .tmp name and the next start renames it. Run 2 finds the
    // index of run 1, and run 3 the one that run 2 wrote.
    const std::string renamed = "Renamed '" + folder + "/liveupdate.arci.tmp' to '" + folder + "/liveupdate.arci'";
    Check(ReadText(factory, "/main/bundled.textc") == "bundled text", "the bundle is readable");
    if (run == 1)
    {
        Check(tnLiveUpdate::GetArchiveType() == -1, "no live-update data at the first start");
        Check(ReadText(factory, "/lu/first.textc") == "<RESOURCE_NOT_FOUND>", "nothing stored yet");
        Check(Store(game.BlobOf("/lu/first.textc")), "the first store succeeds");
    }
    else
    {
        Check(LogContains(renamed), "the start logs \"" + renamed + "\"");
        Check(tnLiveUpdate::GetArchiveType() == 0, "an index archive is mounted");
    }
    // In run 1 this reads what was stored a moment ago; in runs 2 and 3 it reads what came through
    // the restart.
    Check(ReadText(factory, "/lu/first.textc") == files[1].m_Content, "the first run's resource is readable");
    // Checking that the file is absent first proves that the read below gets its content from this
    // store.
    if (run == 2)
    {
        Check(ReadText(factory, "/lu/second.textc") == "<RESOURCE_NOT_FOUND>", "the second is not stored yet");
        Check(Store(game.BlobOf("/lu/second.textc")), "the second store succeeds");
    }
    // In run 3, together with the check of the first file, this shows that the second store kept
    // the earlier entry.
    if (run >= 2)
        Check(ReadText(factory, "/lu/second.textc") == files[2].m_Content, "the second run's resource is readable");

    // The worker ends before the factory it works on. The log callback goes last, so lines logged
    // during shutdown are still echoed.
    tnLiveUpdate::Finalize();
    tnResource::DestroyFactory(factory);
    tnResource::ClearArchiveLoaders();
    tnLog::SetCallback(0, 0);
    fprintf(stderr, "restart driver: run %d %s\n", run, g_Failures ? "FAILED" : "passed");
    return g_Failures ? 1 : 0;
}
