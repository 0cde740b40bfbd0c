// The C functions and data symbols tnengine exports for native extensions
// and programs outside the engine, read off its dynamic symbol table by nm.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>

#include <map>
#include <sstream>
#include <string>

#include "common/spawn_wait.h"
#include "common/stderr_capture.h"
#include "common/temp_dir.h"

namespace
{
    // Name to nm's type letter of every symbol the executable defines.
    std::map<std::string, char> DefinedDynamicSymbols(const tnTest::TempDir& dir)
    {
        const std::string out = dir.File("nm.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 is the child's standard output, so nm's listing goes to the file instead of
        // the test log. The actions must be set up before the spawn and destroyed after it.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Leaving out undefined symbols also keeps the parse below simple: nm prints those without
        // an address, which would upset the reading in threes.
        const int status = tnTest::SpawnAndWait({"nm", "-D", "--defined-only", TNENGINE}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        // A non-fatal check, because the fatal ASSERT form returns without a value and would not
        // compile in a function that returns a map. If nm fails, the test goes on with whatever
        // was written.
        EXPECT_EQ(0, status) << "nm -D --defined-only " << TNENGINE;

        std::map<std::string, char> symbols;
        std::istringstream lines(tnTest::ReadWholeFile(out.c_str()));
        std::string address, type, name;
        // nm prints address, type letter and name, so a line such as "0000000000001130 T
        // tnHashInit32" stores 'T' under "tnHashInit32". Extraction skips line ends like spaces
        // and stops at the end of the input; an empty listing gives an empty map.
        while (lines >> address >> type >> name)
            symbols[name] = type[0];
        return symbols;
    }
}

TEST(Exports, CFunctionsAndDataSymbols)
{
    const char* const functions[] = {
        // hashing and its reverse registry
        "tnHashBuffer32", "tnHashBuffer64", "tnHashBufferNoReverse32", "tnHashBufferNoReverse64",
        "tnHashString32", "tnHashString64", "tnHashInit32", "tnHashInit64", "tnHashClone32", "tnHashClone64",
        "tnHashUpdateBuffer32", "tnHashUpdateBuffer64", "tnHashFinal32", "tnHashFinal64",
        "tnHashRelease32", "tnHashRelease64", "tnHashEnableReverseHash", "tnHashReverse32", "tnHashReverse64",
        "tnHashReverseErase32", "tnHashReverseErase64", "tnHashReverseSafe64",
        // LZ4 and XTEA helpers
        "LZ4CompressBuffer", "LZ4DecompressBuffer", "LZ4MaxCompressedSize", "EncryptXTeaCTR", "DecryptXTeaCTR",
        // the particle system
        "Particle_CreateContext", "Particle_DestroyContext", "Particle_GetContextMaxParticleCount",
        "Particle_SetContextMaxParticleCount", "Particle_NewPrototype", "Particle_NewPrototypeFromTDF",
        "Particle_ReloadPrototype", "Particle_DeletePrototype", "Particle_GetEmitterCount",
        "Particle_GetMaterialPath", "Particle_GetTileSourcePath", "Particle_GetMaterial", "Particle_SetMaterial",
        "Particle_GetTileSource", "Particle_SetTileSource", "Particle_CreateInstance", "Particle_DestroyInstance",
        "Particle_ReloadInstance", "Particle_StartInstance", "Particle_StopInstance", "Particle_ResetInstance",
        "Particle_IsSleeping", "Particle_SetPosition", "Particle_SetRotation", "Particle_SetScale",
        "Particle_SetScaleAlongZ", "Particle_SetRenderConstant", "Particle_ResetRenderConstant", "Particle_Update",
        "Particle_GenerateVertexData", "Particle_RenderEmitter", "Particle_GetVertexBufferSize", "Particle_GetStats",
        "Particle_GetInstanceStats", "Particle_Hash",
    };
    const char* const data[] = {"NvOptimusEnablement", "AmdPowerXpressRequestHighPerformance"};
    // Operations the particle interface leaves out.
    const char* const absent[] = {
        "Particle_RetireInstance", "Particle_DebugRender", "Particle_GetEmitterBatchInfo",
        "Particle_GetEmitterVertexCount", "Particle_GetInstanceEmitterCount", "Particle_GetMaxVertexBufferSize",
    };

    tnTest::TempDir dir("tn_exports");
    // The map holds its own copies of the names, so the lookups below no longer need the listing
    // file.
    const std::map<std::string, char> symbols = DefinedDynamicSymbols(dir);
    for (const char* name : functions)
    {
        SCOPED_TRACE(name);
        auto it = symbols.find(name);
        // Fatal, because the next line dereferences the iterator. The first missing name therefore
        // ends the whole test, and the trace above tells which one it was.
        ASSERT_NE(symbols.end(), it);
        // An upper-case letter marks a global symbol. A weak function would be listed as 'W' and
        // fail here.
        EXPECT_EQ('T', it->second) << "a function in the text section";
    }
    for (const char* name : data)
    {
        SCOPED_TRACE(name);
        auto it = symbols.find(name);
        ASSERT_NE(symbols.end(), it);
        // A zero-initialised variable normally lands in .bss as 'B' and a constant in read-only
        // data as 'R', so 'D' also shows that the variable is writable and has a stored initial
        // value.
        EXPECT_EQ('D', it->second) << "initialised data";
    }
    for (const char* name : absent)
        EXPECT_EQ(0u, symbols.count(name)) << name;
}
