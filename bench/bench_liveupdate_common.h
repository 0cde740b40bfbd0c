// Shared by the live-update benchmarks: a throwaway game (packed by tnpack,
// signed with keys openssl makes at start-up) in a temp folder, a data home
// per setup, and factories with the live-update loader.
#ifndef TN_BENCH_LIVEUPDATE_COMMON_H
#define TN_BENCH_LIVEUPDATE_COMMON_H

#include <stdio.h>
#include <stdlib.h>
#include <memory>
#include <string>
#include <vector>
#include "liveupdate/liveupdate.h"
#include "tlib/tlib.h"
#include "liveupdate/liveupdate_game.h"

namespace tnBenchLiveUpdate
{
    using namespace tnLiveUpdateTest;

    // Aborts: a benchmark without its fixture measures nothing.
    inline void Require(bool ok, const std::string& what)
    {
        if (!ok)
        {
            fprintf(stderr, "bench: %s\n", what.c_str());
            abort();
        }
    }

    // Keys and the game, made once per process.
    class BenchGame
    {
    public:
        explicit BenchGame(const std::vector<GameFile>& files)
        {
            tnLib::SetDebugEnabled(getenv("TN_BENCH_LOG") != 0); // logs cost time
            SetEngineVersion();
            std::string keys = m_Work.Path() + "/keys";
            MakeFolders(keys + "/game");
            Tools tools = DefaultTools();
            for (const char* name : { "game", "other" })
                Require(Run({ tools.m_OpenSSL, "genrsa", "-out", keys + "/" + name + ".private.pem", "2048" }) == 0,
                        "openssl genrsa failed");
            Require(Run({ tools.m_OpenSSL, "rsa", "-in", keys + "/game.private.pem", "-pubout", "-outform", "DER",
                          "-out", keys + "/game/game.public.der" }) == 0,
                    "openssl rsa failed");
            setenv("TN_LU_KEYS", keys.c_str(), 1);
            m_Game.reset(new Game);
            std::string error;
            Require(m_Game->Build(m_Work.Path() + "/game", files, ManifestOptions(), &error), error);
        }

        // A fresh, empty data home under the work folder.
        std::string NewDataHome()
        {
            std::string home = m_Work.Path() + "/home" + std::to_string(m_Homes++);
            MakeFolders(home);
            setenv("XDG_DATA_HOME", home.c_str(), 1);
            return home;
        }

        tnResource::HFactory CreateFactory()
        {
            tnResource::ClearArchiveLoaders();
            tnResource::RegisterDefaultArchiveLoader();
            tnLiveUpdate::RegisterArchiveLoaders();
            tnResource::FactoryParams params;
            tnResource::HFactory factory = tnResource::CreateFactory(&params, m_Game->Uri().c_str());
            Require(factory != 0, "no factory");
            Require(RegisterTextType(factory), "no text type");
            return factory;
        }

        Game& GetGame() { return *m_Game; }
        const std::string& Work() const { return m_Work.Path(); }

    private:
        TempFolder            m_Work{ "tn_bench_liveupdate" };
        std::unique_ptr<Game> m_Game;
        int        m_Homes = 0;
    };

    struct Job
    {
        int  m_Calls = 0;
        bool m_Ok = false;
    };

    inline void OnJob(bool ok, void* context)
    {
        Job* job = (Job*)context;
        job->m_Calls++;
        job->m_Ok = ok;
    }

    // Frames until the job's callback ran.
    inline void WaitFor(const Job& job)
    {
        while (job.m_Calls == 0)
            tnLiveUpdate::Update();
    }
}

#endif
