// Native side of zlib: inflating large output costs linear time, shown by
// how often the output buffer is reallocated (realloc is counted here while
// inflate runs; Lua's own allocator does not use it).
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>
#include <string>

#include "script/script.h"
#include "script/support/script_test_fixture.h"

// Only the test's own thread counts: other threads of the process may realloc
// while inflate runs.
static thread_local bool g_CountReallocs = false;
static int               g_Reallocs = 0;

typedef void* (*ReallocFn)(void*, size_t);

static ReallocFn RealRealloc()
{
    static ReallocFn real = (ReallocFn)dlsym(RTLD_NEXT, "realloc");
    return real;
}

extern "C" void* realloc(void* pointer, size_t size) noexcept
{
    ReallocFn real = RealRealloc();
    if (g_CountReallocs)
        ++g_Reallocs;
    return real(pointer, size);
}

class ZlibTest : public ScriptContextTest
{
};

TEST_F(ZlibTest, InflateGrowsItsOutputGeometrically)
{
    // Sizes around the first 32 KiB buffer and well past it.
    const size_t sizes[] = { 1, 32 * 1024, 32 * 1024 + 1, 1024 * 1024 + 7, 16 * 1024 * 1024 };
    for (size_t size : sizes)
    {
        SCOPED_TRACE(size);
        std::string text(size, 0);
        for (size_t i = 0; i < size; ++i)
            text[i] = (char)("0123456789abcdef"[i % 16] + (i / 65536) % 7);

        lua_getglobal(L, "zlib");
        lua_getfield(L, -1, "deflate");
        lua_pushlstring(L, text.data(), text.size());
        ASSERT_EQ(0, lua_pcall(L, 1, 1, 0)) << lua_tostring(L, -1);
        lua_getfield(L, -2, "inflate");
        lua_insert(L, -2);

        RealRealloc(); // resolved before counting starts
        g_Reallocs = 0;
        g_CountReallocs = true;
        int status = lua_pcall(L, 1, 1, 0);
        g_CountReallocs = false;
        ASSERT_EQ(0, status) << lua_tostring(L, -1);

        size_t length = 0;
        const char* out = lua_tolstring(L, -1, &length);
        ASSERT_EQ(size, length);
        EXPECT_EQ(0, memcmp(text.data(), out, size));
        // Doubling from 32 KiB: one growth per doubling, not one per 32 KiB.
        int doublings = 0;
        for (size_t capacity = 32 * 1024; capacity < size; capacity *= 2)
            ++doublings;
        EXPECT_LE(g_Reallocs, doublings + 2);
        lua_pop(L, 2);
    }
}
