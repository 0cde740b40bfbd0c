// tngorun [--config=section.key=value]... [--time-limit=SECONDS] LOCATION COLLECTION [FRAMES]
//
// Runs a collection of compiled game files headless as the engine does in
// debug mode: the log on stderr, a factory with reload support (and the HTTP
// cache when resource.http_cache is set), "@resource" dispatched once per
// frame before the collection update. LOCATION is a folder or a factory URI
// ("file:<folder>", "http://host:port/", "https://...",
// "tmanif:<folder>/<name>.tmanifest"); "game.projectc" is read from there
// when it has one, and --config= arguments override its settings. FRAMES
// frames of 1/60 s run (60 by default); with FRAMES 0 frames are paced to
// 1/60 s of wall-clock time until an `exit` message arrives. The run stops
// after SECONDS of wall-clock time in either case (60 by default).
// Exits with the code of an `exit` message posted to "@system", else 0; 1
// when the collection does not load or the time limit passes.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include <tnsdk/tlib/assert.h>
#include <tnsdk/tlib/hashtable.h>
#include "gameobject/gameobject.h"
#include "gameobject/gameobject_script.h"
#include "gameobject/gameobject_types.h"
#include "gameobject/res_lua.h"
#include "resource/resource.h"
#include "resource/resource_archive.h"
#include "script/script.h"
#include "script/system_tdf.h"
#include "tdf/tdf.h"
#include "tlib/configfile.h"
#include "tlib/core/hash.h"
#include "tlib/net/http_client.h"
#include "tlib/diag/log.h"
#include "tlib/message.h"
#include "tlib/net/socket.h"
#include "tlib/net/sslsocket.h"
#include "tlib/sys.h"
#include "tlib/thread/time.h"
#include "tlib/tlib.h"

namespace
{
    const char* const LOG_DOMAIN = "TNGORUN";
    const char* const PROJECT_FILE = "game.projectc";

    enum
    {
        DEFAULT_FRAME_COUNT = 60,
        DEFAULT_MAX_RESOURCES = 1024,
        DEFAULT_MAX_INSTANCES = 1024,
        DEFAULT_INPUT_STACK_ENTRIES = 16,
        // Integer division gives 16666 microseconds, slightly under 1/60 s.
        FRAME_MICROSECONDS = 1000000 / 60,
    };

    const double DEFAULT_TIME_LIMIT = 60.0; // seconds

    // The defaults stand for whatever the command line leaves out. ParseArguments sets both
    // strings before it returns true; m_FrameCount 0 selects the paced mode that runs until an
    // exit message.
    struct Options
    {
        const char* m_Location = 0;
        const char* m_Collection = 0;
        uint32_t    m_FrameCount = DEFAULT_FRAME_COUNT;
        double      m_TimeLimit = DEFAULT_TIME_LIMIT;
    };

    struct SystemState
    {
        bool m_Exit;
        int  m_ExitCode;
    };

    // Only `exit` means something without an engine; the rest is noted.
    void OnSystemMessage(tnMessage::Message* message, void* user_data)
    {
        SystemState* state = (SystemState*)user_data;
        const tnTDF::MessageDesc* desc = (const tnTDF::MessageDesc*)(uintptr_t)message->m_Descriptor;
        // The descriptor pointer identifies the message type, and the size test makes sure the
        // payload covers a whole Exit before it is read as one.
        if (desc == tnSystemTDF::Exit::m_TDFDescriptor && message->m_DataSize >= sizeof(tnSystemTDF::Exit))
        {
            const tnSystemTDF::Exit* exit_message = (const tnSystemTDF::Exit*)message->m_Data;
            // The first exit message decides the code. With codes 3 and then 0 in the same
            // dispatch, the run ends with 3.
            if (!state->m_Exit)
            {
                state->m_Exit = true;
                state->m_ExitCode = exit_message->m_Code;
            }
            return;
        }
        // A message without a descriptor has no type name, so its id hash is turned back into text
        // where that is possible.
        tnLog::Write(tnLog::LOG_SEVERITY_DEBUG, LOG_DOMAIN, "Ignored system message '%s'.",
                     desc ? desc->m_Name : tnHashReverseSafe64(message->m_Id));
    }

    bool ParseFrameCount(const char* text, uint32_t* out_count)
    {
        char* end = 0;
        unsigned long count = strtoul(text, &end, 10);
        // An empty text, trailing characters such as in "60x", and values above 32 bits are
        // refused. The output is left alone on failure, and 0 is accepted because it has a meaning
        // of its own.
        if (!text[0] || *end != 0 || count > 0xffffffffUL)
            return false;
        *out_count = (uint32_t)count;
        return true;
    }

    bool ParseSeconds(const char* text, double* out_seconds)
    {
        char* end = 0;
        double seconds = strtod(text, &end);
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // numbers; NaN would pass a test for seconds <= 0.
        if (!text[0] || *end != 0 || !(seconds > 0.0))
            return false;
        *out_seconds = seconds;
        return true;
    }

    // Options may stand before, between or after the positional arguments. Any argument that is
    // not one of the two known options counts as positional, and a fourth positional argument is
    // an error. On false the options may be partly filled, so the caller must not use them.
    bool ParseArguments(int argc, char** argv, Options* options)
    {
        const char* positional[3] = { 0, 0, 0 };
        int positional_count = 0;
        static const char TIME_LIMIT[] = "--time-limit=";
        for (int i = 1; i < argc; ++i)
        {
            const char* arg = argv[i];
            if (strncmp(arg, "--config=", 9) == 0)
                continue; // read by the settings loader
            // sizeof counts the terminating zero, so 1 is taken off: 13 characters are compared,
            // and the number starts right after them.
            if (strncmp(arg, TIME_LIMIT, sizeof(TIME_LIMIT) - 1) == 0)
            {
                if (!ParseSeconds(arg + sizeof(TIME_LIMIT) - 1, &options->m_TimeLimit))
                    return false;
                continue;
            }
            if (positional_count == 3)
                return false;
            positional[positional_count++] = arg;
        }
        if (positional_count < 2)
            return false;
        options->m_Location = positional[0];
        options->m_Collection = positional[1];
        // With two positional arguments the default frame count stays; a third has to parse, or
        // the whole command line is refused.
        return positional_count < 3 || ParseFrameCount(positional[2], &options->m_FrameCount);
    }

    bool StartsWith(const char* text, const char* prefix)
    {
        return strncmp(text, prefix, strlen(prefix)) == 0;
    }

    bool IsHttp(const char* uri)
    {
        return StartsWith(uri, "http://") || StartsWith(uri, "https://");
    }

    // A bare folder becomes a "file:" URI; URIs stay as they are.
    std::string FactoryUri(const char* location)
    {
        if (IsHttp(location) || StartsWith(location, "file:") || StartsWith(location, "tmanif:"))
            return location;
        return std::string("file:") + location;
    }

    // Where the location keeps its project settings: beside the archive, in
    // the folder, or on the host.
    std::string ProjectPath(const std::string& uri)
    {
        std::string base;
        if (IsHttp(uri.c_str()))
        {
            base = uri;
            if (base.empty() || base.back() != '/')
                base += '/';
            return base + PROJECT_FILE;
        }
        if (StartsWith(uri.c_str(), "tmanif:"))
        {
            // Drops the 7 characters of "tmanif:" and then the manifest's own name:
            // "tmanif:build/game.tmanifest" gives "build/game.projectc". Without a slash the base
            // is empty and the path is relative to the working directory.
            base = uri.substr(7);
            size_t slash = base.rfind('/');
            base = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
            return base + PROJECT_FILE;
        }
        // Drops the 5 characters of "file:", so "file:build" gives "build/game.projectc". This
        // relies on FactoryUri having given the location one of the known prefixes.
        base = uri.substr(5);
        if (!base.empty() && base.back() != '/')
            base += '/';
        return base + PROJECT_FILE;
    }

    // The location's settings with the --config= overrides; the overrides
    // alone when it has none.
    tnConfigFile::Config* LoadSettings(const std::string& uri, int argc, char** argv)
    {
        const std::string path = ProjectPath(uri);
        tnConfigFile::Config* config = 0;
        // A local file is checked for first, so a folder without settings passes without a
        // warning. A host has no such check: the load is simply tried, and its failure is logged
        // as information because the file may just not be there.
        if (IsHttp(path.c_str()) || tnSys::Exists(path.c_str()))
        {
            tnConfigFile::Result result = tnConfigFile::Load(path.c_str(), argc, (const char**)argv, &config);
            if (result == tnConfigFile::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_INFO, LOG_DOMAIN, "Project settings from %s.", path.c_str());
                return config;
            }
            tnLog::Write(IsHttp(path.c_str()) ? tnLog::LOG_SEVERITY_INFO : tnLog::LOG_SEVERITY_WARNING, LOG_DOMAIN,
                         "Could not load the project settings '%s' (%d).", path.c_str(), (int)result);
        }
        // Reached when there are no settings or they failed to load. The arguments are still
        // applied, so --config= works without a project file. The caller owns the returned config
        // and must delete it.
        if (tnConfigFile::LoadFromBuffer("", 0, argc, (const char**)argv, &config) != tnConfigFile::RESULT_OK)
            return 0;
        return config;
    }

    uint32_t SettingCount(tnConfigFile::Config* config, const char* name, int32_t default_value)
    {
        int32_t value = tnConfigFile::GetInt(config, name, default_value);
        // Zero and negative settings fall back to the default: with a default of 1024, both 0 and
        // -5 give 1024. The default itself must be positive, as it is cast without a check.
        return value > 0 ? (uint32_t)value : (uint32_t)default_value;
    }

    // Builds the services in order of need: settings, system socket, factory, register, script
    // context, types, collection. The early returns undo by hand what exists so far; from the
    // register on, failures fall through to the shared teardown at the end.
    int Run(const Options& options, int argc, char** argv)
    {
        const std::string uri = FactoryUri(options.m_Location);
        tnConfigFile::Config* config = LoadSettings(uri, argc, argv);
        if (!config)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Could not read the --config= arguments.");
            return 1;
        }

        tnMessage::SocketId system_socket = 0;
        // Made before the collection is loaded, so messages to "@system" have a receiver from the
        // first script code on.
        if (tnMessage::NewSocket("@system", &system_socket) != tnMessage::RESULT_OK)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Could not create the @system socket.");
            tnConfigFile::Delete(config);
            return 1;
        }

        tnResource::FactoryParams factory_params;
        factory_params.m_MaxResources = SettingCount(config, "resource.max_resources", DEFAULT_MAX_RESOURCES);
        factory_params.m_Flags = tnResource::FACTORY_FLAG_RELOAD_SUPPORT;
        if (tnConfigFile::GetInt(config, "resource.http_cache", 0) != 0)
            factory_params.m_Flags |= tnResource::FACTORY_FLAG_HTTP_CACHE;
        // Clearing first leaves the default loader as the one registered, whatever was there
        // before.
        tnResource::ClearArchiveLoaders();
        tnResource::RegisterDefaultArchiveLoader();
        tnLog::Write(tnLog::LOG_SEVERITY_INFO, LOG_DOMAIN, "Loading data from: %s", uri.c_str());
        tnResource::HFactory factory = tnResource::CreateFactory(&factory_params, uri.c_str());
        if (!factory)
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Could not create a resource factory on '%s'.", uri.c_str());
            tnMessage::DeleteSocket(system_socket);
            tnConfigFile::Delete(config);
            return 1;
        }

        tnGameObject::HRegister regist = tnGameObject::NewRegister();
        tnGameObject::SetCollectionDefaultCapacity(regist, SettingCount(config, "collection.max_instances", DEFAULT_MAX_INSTANCES));
        tnGameObject::SetInputStackDefaultCapacity(regist,
                                                   SettingCount(config, "collection.max_input_stack_entries", DEFAULT_INPUT_STACK_ENTRIES));
        tnScript::Context* context = tnScript::CreateContext(config, factory, true);
        tnScript::InitContext(context);
        tnGameObject::InitializeScript(regist, context);
        // ResLuaRecreate walks this array during reloads through the pointer given to
        // RegisterTypes. It is a local of Run, so it stays alive until after DestroyFactory.
        tnGameObject::ScriptContexts script_contexts;
        script_contexts.SetCapacity(1);
        script_contexts.Push(context);

        // Stays 1 unless the collection loads and runs, so a failed registration or load needs no
        // assignment of its own.
        int exit_code = 1;
        tnGameObject::HCollection collection = 0;
        if (!tnGameObject::RegisterTypes(config, factory, regist, context, &script_contexts))
        {
            tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Could not register the resource and component types.");
        }
        else
        {
            // Sorting needs the complete set of component types and has to be done before the
            // first collection is created from them.
            tnGameObject::SortComponentTypes(regist);
            tnResource::Result result = tnResource::Get(factory, options.m_Collection, "collectionc", (void**)&collection);
            if (result != tnResource::RESULT_OK)
            {
                tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "Could not load the collection '%s': %s.", options.m_Collection,
                             tnResource::ResultName(result));
                collection = 0;
            }
        }

        if (collection)
        {
            tnGameObject::Init(collection);
            SystemState state = { false, 0 };
            tnGameObject::UpdateContext update_context;
            // The step is fixed at 1/60 s whatever a frame really takes, so a counted run advances
            // game time by the same amount on a slow and on a fast machine.
            update_context.m_DT = 1.0f / 60.0f;
            const bool until_exit = options.m_FrameCount == 0;
            const uint64_t start = tnTime::GetTime();
            // The clock counts microseconds, so the default 60 s becomes 60000000.
            const uint64_t limit = (uint64_t)(options.m_TimeLimit * 1000000.0);
            bool timed_out = false;
            for (uint32_t frame = 0; (until_exit || frame < options.m_FrameCount) && !state.m_Exit; ++frame)
            {
                const uint64_t frame_start = tnTime::GetTime();
                // Tested between frames, so a frame that hangs is not interrupted. The loop
                // condition looks at m_Exit first, so a run that has already received an exit
                // message is not reported as timed out.
                if (frame_start - start > limit)
                {
                    timed_out = true;
                    break;
                }
                tnResource::DispatchFactoryMessages(factory);
                tnScript::StepContext(context);
                tnGameObject::Update(collection, &update_context);
                tnGameObject::Render(collection);
                tnGameObject::PostUpdate(collection);
                tnGameObject::PostUpdateRegister(regist);
                // Dispatched last, so an exit message posted during this frame's update is seen at
                // once, and the frame is finished before the loop ends.
                tnMessage::Dispatch(system_socket, OnSystemMessage, &state);
                // A counted run does not wait and goes as fast as it can. In the paced mode a
                // frame that took 5000 microseconds sleeps for 11666; one that took longer than
                // its share does not sleep, and the lost time is not caught up.
                if (until_exit && !state.m_Exit)
                {
                    const uint64_t spent = tnTime::GetTime() - frame_start;
                    if (spent < FRAME_MICROSECONDS)
                        tnTime::Sleep((uint32_t)(FRAME_MICROSECONDS - spent));
                }
            }
            if (timed_out)
                tnLog::Write(tnLog::LOG_SEVERITY_FATAL, LOG_DOMAIN, "The time limit of %g s passed before the run ended.",
                             options.m_TimeLimit);
            exit_code = timed_out ? 1 : state.m_Exit ? state.m_ExitCode : 0;

            // The register deletes the released collection, finalising it first.
            tnResource::Release(factory, collection);
            tnGameObject::PostUpdateRegister(regist);
        }

        // HTTP workers blocked in socket calls return before the service goes.
        tnHttpClient::ShutdownConnectionPool();
        // The order matters: the register goes before the script context its component types were
        // set up with, and the context before the factory it was created with. The settings go
        // last.
        tnGameObject::DeleteRegister(regist);
        tnScript::ShutdownContext(context);
        tnScript::DestroyContext(context);
        tnResource::DestroyFactory(factory);
        // Undoes the shutdown above once the factory is gone, so later HTTP use in the same
        // process does not meet a closed pool.
        tnHttpClient::ReopenConnectionPool();
        tnMessage::DeleteSocket(system_socket);
        tnConfigFile::Delete(config);
        return exit_code;
    }
}

int main(int argc, char** argv)
{
    Options options;
    if (!ParseArguments(argc, argv, &options))
    {
        fprintf(stderr, "usage: tngorun [--config=section.key=value]... [--time-limit=SECONDS] LOCATION COLLECTION [FRAMES]\n");
        // A wrong command line answers 2, which sets it apart from the 1 of a run that failed.
        return 2;
    }

    tnLib::SetDebugEnabled(true);
    // Enabled before Run hashes any names, so that ids in log lines can be shown as text.
    tnHashEnableReverseHash(true);
    tnTDF::BuildDescriptorRegistry();
    // The sockets are ready before Run because the factory and the settings loader may both read
    // over HTTP. They are finalised in the opposite order after Run has torn down everything that
    // uses them.
    tnSocket::Initialize();
    tnSSLSocket::Initialize();

    int exit_code = Run(options, argc, argv);

    tnSSLSocket::Finalize();
    tnSocket::Finalize();
    return exit_code;
}
