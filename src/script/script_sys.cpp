// The sys module: Lua bindings of the system services and the system messages
// a script may ask the engine for.
#include "script/script_sys.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tnsdk/tlib/assert.h>
#include "resource/resource.h"
#include "script/system_tdf.h"
#include "tdf/tdf.h"
#include "tlib/configfile.h"
#include "tlib/core/dstrings.h"
#include "tlib/core/hash.h"
#include "tlib/message.h"
#include "tlib/net/socket.h"
#include "tlib/sys.h"

#include "script/script.h"
#include "script/script_private.h"
#include "script/script_table.h"
#include "script/script_tdf.h"

namespace tnScript
{
    // PostSystemMessage looks this name up again for each message, so no socket id is held between
    // calls.
    static const char SYSTEM_SOCKET_NAME[] = "@system";

    // The table image reader wants the image on a 4-byte boundary.
    alignas(16) static char g_SaveBuffer[SYS_SAVE_BUFFER_SIZE];
    // Makes temporary names unique when one name is saved twice in a row.
    static uint32_t g_SaveCounter = 0;

    // Returns true or raises a Lua error. The image goes to a temporary file beside the target,
    // which is then renamed over it, so a failed write leaves the previous save as it was.
    // g_SaveBuffer is shared with Sys_Load and means something only within one call.
    static int Sys_Save(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);

        // The table is checked before it is serialised, and the filename only afterwards, so a bad
        // filename is reported once the buffer has been filled.
        luaL_checktype(L, 2, LUA_TTABLE);
        // Serialised first: a table that does not fit touches no file.
        uint32_t size = SerializeTable(L, g_SaveBuffer, sizeof(g_SaveBuffer), 2);

        const char* filename = luaL_checkstring(L, 1);
        // The temporary name is the target's name plus a hash of it and the counter: the first
        // save in a process ends in "_0", the next in "_1". Keeping the target's directory as
        // prefix means the rename does not have to cross directories. A negative result means the
        // name does not fit in SYS_MAX_PATH, and nothing has been opened by then.
        char tmp_filename[SYS_MAX_PATH];
        if (tnFormatString(tmp_filename, sizeof(tmp_filename), "%s.tarneltmp_%x_%d", filename,
                           tnHashBufferNoReverse32(filename, (uint32_t)strlen(filename)), (int)g_SaveCounter++) < 0)
            return lua_stack_check.RaiseError("Could not write to the file %s. Path too long.", filename);

        // Binary mode keeps the image byte for byte on platforms that would otherwise translate
        // line ends.
        FILE* file = fopen(tmp_filename, "wb");
        if (!file)
            return lua_stack_check.RaiseError("Could not open the file %s.", tmp_filename);

        // Buffered bytes may reach the disk only in fclose, so its result counts as much as that
        // of fwrite. Both calls are made before either result is tested, so the file is closed on
        // the failure path too.
        bool written = fwrite(g_SaveBuffer, 1, size, file) == size;
        bool closed = fclose(file) == 0;
        if (!written || !closed)
        {
            // Removes the partial temporary file before raising, because RaiseError does not come
            // back here.
            tnSys::DeleteFile(tmp_filename);
            return lua_stack_check.RaiseError("Could not write to the file %s.", filename);
        }

        // The old file stays whole until the new one is on disk under its name.
        if (tnSys::RenameFile(filename, tmp_filename) != tnSys::RESULT_OK)
            return lua_stack_check.RaiseError("Could not rename %s to the file %s.", tmp_filename, filename);

        lua_pushboolean(L, 1);
        return 1;
    }

    // Reads the whole file into g_SaveBuffer and rebuilds the table from it. The result is a table
    // in each case that does not raise, and it is empty when the file cannot be opened.
    static int Sys_Load(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);

        const char* filename = luaL_checkstring(L, 1);
        FILE* file = fopen(filename, "rb");
        if (!file)
        {
            // No file yet: the game starts from its defaults.
            lua_newtable(L);
            return 1;
        }

        // Asks for as much as the buffer holds. A short count is the normal case and simply gives
        // the image size.
        size_t size = fread(g_SaveBuffer, 1, sizeof(g_SaveBuffer), file);
        bool read_error = ferror(file) != 0;
        bool too_large = false;
        // A full buffer fits two cases: a file of exactly that size, or a longer one. Reading one
        // more byte tells them apart: with N bytes of buffer, an N byte file gives EOF and is
        // accepted, while one of N + 1 bytes gives a byte and is refused.
        if (!read_error && size == sizeof(g_SaveBuffer))
        {
            too_large = fgetc(file) != EOF;
            // fgetc answers EOF for a read error as well as for the end of the file, so the error
            // flag has to be read again.
            read_error = ferror(file) != 0;
        }
        // Closed before the checks below, since raising an error would skip any later close.
        fclose(file);

        if (too_large)
            return lua_stack_check.RaiseError("File size exceeding size limit of %dkb: %s.", SYS_SAVE_BUFFER_SIZE / 1024, filename);
        if (read_error)
            return lua_stack_check.RaiseError("Could not read from the file %s.", filename);

        DeserializeTable(L, g_SaveBuffer, (uint32_t)size);
        return 1;
    }

    // Builds a path as text only; no file is opened or created here. The result can be handed to
    // sys.save and sys.load.
    static int Sys_GetSaveFile(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);

        const char* application_id = luaL_checkstring(L, 1);
        const char* filename = luaL_checkstring(L, 2);

        char path[SYS_MAX_PATH];
        tnSys::Result result = tnSys::GetSaveFolderPath(application_id, path, sizeof(path));
        if (result != tnSys::RESULT_OK)
            return lua_stack_check.RaiseError("Unable to locate application support path for \"%s\": (%d)", application_id, (int)result);

        // TN_SAVE_HOME replaces the whole folder, so the application id is no longer part of the
        // path: with "/tmp/s" and the filename "a" the result is "/tmp/s/a". It is consulted only
        // after the regular folder was found, so a failed folder lookup raises even when the
        // variable is set.
        const char* save_home = tnSys::GetEnv("TN_SAVE_HOME");
        if (save_home)
            tnStrCopy(path, save_home, sizeof(path));
        tnStrAppend(path, "/", sizeof(path));
        tnStrAppend(path, filename, sizeof(path));

        lua_pushstring(L, path);
        return 1;
    }

    static int Sys_GetConfig(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);

        const char* key = luaL_checkstring(L, 1);
        // lua_isstring also accepts numbers, which lua_tostring turns into text in place. The
        // pointer stays valid because the argument remains on the stack. A default of any other
        // type counts as none.
        const char* default_value = lua_isstring(L, 2) ? lua_tostring(L, 2) : 0;

        tnConfigFile::Config* config = GetConfigFile(GetScriptContext(L));
        const char* value = config ? tnConfigFile::GetString(config, key, default_value) : 0;
        if (value)
            lua_pushstring(L, value);
        else
            lua_pushnil(L);
        return 1;
    }

    static int Sys_OpenURL(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);

        const char* url = luaL_checkstring(L, 1);
        const char* target = 0;
        // Both branches leave exactly one extra value on the stack, the target field or a nil, so
        // the single pop after the call balances either way.
        if (!lua_isnoneornil(L, 2))
        {
            luaL_checktype(L, 2, LUA_TTABLE);
            // Only a real string is taken as target. A missing field or a number leaves target
            // null, which OpenURL then receives.
            lua_getfield(L, 2, "target");
            if (lua_type(L, -1) == LUA_TSTRING)
                target = lua_tostring(L, -1);
        }
        else
        {
            lua_pushnil(L);
        }

        // The target text stays on the stack for the call.
        tnSys::Result result = tnSys::OpenURL(url, target);
        lua_pop(L, 1);
        lua_pushboolean(L, result == tnSys::RESULT_OK);
        return 1;
    }

    // Returns the resource's bytes as a string, or nil and a message. A failed load is not raised,
    // so the script can test the first result.
    static int Sys_LoadResource(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);

        const char* path = luaL_checkstring(L, 1);
        Context* context = GetScriptContext(L);
        tnResource::HFactory factory = context ? context->m_ResourceFactory : 0;

        void* data = 0;
        uint32_t size = 0;
        // A context without a factory has no resources to give.
        tnResource::Result result = factory ? tnResource::GetRaw(factory, path, &data, &size) : tnResource::RESULT_RESOURCE_NOT_FOUND;
        if (result != tnResource::RESULT_OK)
        {
            lua_pushnil(L);
            lua_pushfstring(L, "Failed to load resource: %s (%d)", path, (int)result);
            // The stack check was set up for one result; the failure path leaves two, so the
            // expected difference is changed before returning.
            lua_stack_check.m_Diff = 2;
            return 2;
        }

        // The explicit length keeps zero bytes inside the data. Lua makes its own copy, so the
        // buffer from GetRaw is this function's to free right after.
        lua_pushlstring(L, (const char*)data, size);
        free(data);
        return 1;
    }

    // Expects the table on top of the stack and leaves it there. A null value is stored as "",
    // because lua_pushstring would push nil for it and assigning nil would leave the field out.
    static void SetStringField(lua_State* L, const char* key, const char* value)
    {
        lua_pushstring(L, value ? value : "");
        lua_setfield(L, -2, key);
    }

    static int Sys_GetSysInfo(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);

        tnSys::SystemInfo info;
        tnSys::GetSystemInfo(&info);

        lua_newtable(L);
        SetStringField(L, "device_model", info.m_DeviceModel);
        SetStringField(L, "manufacturer", info.m_Manufacturer);
        SetStringField(L, "system_name", info.m_SystemName);
        SetStringField(L, "system_version", info.m_SystemVersion);
        SetStringField(L, "api_version", info.m_ApiVersion);
        SetStringField(L, "language", info.m_Language);
        SetStringField(L, "device_language", info.m_DeviceLanguage);
        SetStringField(L, "territory", info.m_Territory);
        lua_pushinteger(L, info.m_GmtOffset);
        lua_setfield(L, -2, "gmt_offset");
        SetStringField(L, "device_ident", info.m_DeviceIdent);
        SetStringField(L, "user_agent", info.m_UserAgent);

        // The user agent is the one field of the record that is heap memory owned by the caller.
        // It is freed only after SetStringField has given Lua its copy.
        free(info.m_UserAgent);
        return 1;
    }

    static int Sys_GetEngineInfo(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);

        tnSys::EngineInfo info;
        tnSys::GetEngineInfo(&info);

        lua_newtable(L);
        SetStringField(L, "version", info.m_Version);
        SetStringField(L, "version_sha1", info.m_VersionSHA1);
        lua_pushboolean(L, info.m_IsDebug);
        lua_setfield(L, -2, "is_debug");
        return 1;
    }

    static int Sys_GetApplicationInfo(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);

        const char* application_id = luaL_checkstring(L, 1);
        tnSys::ApplicationInfo info;
        tnSys::GetApplicationInfo(application_id, &info);

        lua_newtable(L);
        lua_pushboolean(L, info.m_Installed);
        lua_setfield(L, -2, "installed");
        return 1;
    }

    static int Sys_GetApplicationPath(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);

        char path[4098];
        tnSys::Result result = tnSys::GetApplicationPath(path, sizeof(path));
        if (result != tnSys::RESULT_OK)
            return lua_stack_check.RaiseError("Unable to locate application path: (%d)", (int)result);

        lua_pushstring(L, path);
        return 1;
    }

    // Newer Android systems hide hardware addresses behind this constant one.
    static bool HidesHardwareAddresses()
    {
        tnSys::SystemInfo info;
        tnSys::GetSystemInfo(&info);
        free(info.m_UserAgent);
        // The version text is compared as a number: "22" answers false and "23" true. Text without
        // leading digits parses as 0 and answers false.
        return strcmp(info.m_SystemName, "Android") == 0 && strtol(info.m_ApiVersion, 0, 10) > 22;
    }

    // Returns an array with one record per interface, at most SYS_MAX_IFADDRS of them. The fields
    // address, family and mac are absent when they are not known, while name, up and running are
    // set on each record.
    static int Sys_GetIfAddrs(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);

        tnSocket::IfAddress addresses[SYS_MAX_IFADDRS];
        uint32_t count = 0;
        // A failed listing (already logged) reads as no interfaces.
        if (tnSocket::GetIfAddresses(addresses, SYS_MAX_IFADDRS, &count) != tnSocket::RESULT_OK)
            count = 0;

        // Caches the answer of HidesHardwareAddresses for this call, so the system information is
        // fetched at most once however many interfaces lack an address.
        int hides_hardware_address = -1; // unknown until an interface lacks one
        lua_createtable(L, (int)count, 0);
        for (uint32_t i = 0; i < count; ++i)
        {
            const tnSocket::IfAddress& entry = addresses[i];
            lua_createtable(L, 0, 6);

            lua_pushstring(L, entry.m_InterfaceName);
            lua_setfield(L, -2, "name");

            if (entry.m_InterfaceFlags & tnSocket::IF_FLAG_HAS_ADDRESS)
            {
                // The text is heap memory to be freed here. If it comes back null, the record just
                // has no address field.
                char* text = tnSocket::AddressToIPString(entry.m_Address);
                if (text)
                {
                    lua_pushstring(L, text);
                    lua_setfield(L, -2, "address");
                    free(text);
                }
            }

            if (entry.m_Address.m_family == tnSocket::DOMAIN_IPV4)
                lua_pushliteral(L, "ipv4");
            else if (entry.m_Address.m_family == tnSocket::DOMAIN_IPV6)
                lua_pushliteral(L, "ipv6");
            else
                lua_pushnil(L);
            // Assigning the nil of an unknown family stores nothing, so the field is absent for
            // such an interface.
            lua_setfield(L, -2, "family");

            if (entry.m_InterfaceFlags & tnSocket::IF_FLAG_HAS_MAC)
            {
                const uint8_t* mac = entry.m_HardwareAddress;
                // Six pairs of hex digits and five colons make 17 characters, plus the terminator.
                char text[18];
                tnFormatString(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
                lua_pushstring(L, text);
                lua_setfield(L, -2, "mac");
            }
            else
            {
                if (hides_hardware_address < 0)
                    hides_hardware_address = HidesHardwareAddresses() ? 1 : 0;
                if (hides_hardware_address)
                {
                    lua_pushliteral(L, "02:00:00:00:00:00");
                    lua_setfield(L, -2, "mac");
                }
            }

            lua_pushboolean(L, (entry.m_InterfaceFlags & tnSocket::IF_FLAG_UP) != 0);
            lua_setfield(L, -2, "up");
            lua_pushboolean(L, (entry.m_InterfaceFlags & tnSocket::IF_FLAG_RUNNING) != 0);
            lua_setfield(L, -2, "running");

            // Lua arrays start at 1, so entry 0 is stored at index 1. The call also pops the
            // record, leaving the array on top for the next round.
            lua_rawseti(L, -2, (int)i + 1);
        }
        return 1;
    }

    // Stores the handler as debug.__error_handler. Without a global debug table nothing is stored
    // and no error is raised.
    static int Sys_SetErrorHandler(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);

        // Only a missing argument is refused. An explicit nil passes and clears the stored
        // handler.
        luaL_checkany(L, 1);
        lua_getglobal(L, "debug");
        if (lua_istable(L, -1))
        {
            lua_pushliteral(L, "__error_handler");
            lua_pushvalue(L, 1);
            lua_rawset(L, -3);
        }
        lua_pop(L, 1);
        return 0;
    }

    static int Sys_SetConnectivityHost(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        tnSys::SetNetworkConnectivityHost(luaL_checkstring(L, 1));
        return 0;
    }

    // The number returned is to be compared with the sys.NETWORK_ constants that InitSysModule
    // sets from the same enum.
    static int Sys_GetConnectivity(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 1);
        lua_pushinteger(L, (lua_Integer)tnSys::GetNetworkConnectivity());
        return 1;
    }

    // Posts to "@system" without a sender; the engine creates that socket
    // before any script runs, so a missing one is a fatal error.
    static tnMessage::Result PostSystemMessage(const tnTDF::MessageDesc* desc, const void* data, uint32_t data_size)
    {
        tnMessage::SocketId socket = 0;
        tnMessage::Result result = tnMessage::GetSocket(SYSTEM_SOCKET_NAME, &socket);
        TN_ASSERT(result == tnMessage::RESULT_OK);
        TN_ASSERT(socket);

        // Cleared first, so that the socket is the only part of the receiver that is set.
        tnMessage::URL receiver;
        tnMessage::ClearURL(&receiver);
        receiver.m_Socket = socket;
        return tnMessage::Post(0, &receiver, desc->m_NameHash, 0, (uintptr_t)desc, data, data_size, 0);
    }

    // Sends a message whose struct is a single 32-bit integer by using the value itself as the
    // payload. The asserts below stop the build if one of these structs grows, as the post would
    // then carry too few bytes. A message type newly sent through here needs its own assert.
    static void PostIntegerMessage(const tnTDF::MessageDesc* desc, int32_t value)
    {
        static_assert(sizeof(tnSystemTDF::Exit) == sizeof(int32_t), "exit is one i32");
        static_assert(sizeof(tnSystemTDF::SetVsync) == sizeof(int32_t), "set_vsync is one i32");
        static_assert(sizeof(tnSystemTDF::SetUpdateFrequency) == sizeof(int32_t), "set_update_frequency is one i32");
        tnMessage::Result result = PostSystemMessage(desc, &value, sizeof(value));
        TN_ASSERT(result == tnMessage::RESULT_OK);
    }

    static int Sys_Exit(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        PostIntegerMessage(tnSystemTDF::Exit::m_TDFDescriptor, (int32_t)luaL_checkinteger(L, 1));
        return 0;
    }

    // Takes up to six optional texts and posts them as the fields arg1 to arg6. Unlike the integer
    // messages, a failed post raises a Lua error instead of asserting.
    static int Sys_Reboot(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);

        static const char* const ARG_NAMES[] = { "arg1", "arg2", "arg3", "arg4", "arg5", "arg6" };
        lua_newtable(L);
        // The new table sits right above the arguments, so with two arguments it is itself at
        // index 3. That does no harm, as a table is not a string and is passed over like a missing
        // argument. Each argument keeps its position: for ("a", nil, "c") only arg1 and arg3 are
        // set.
        for (int i = 0; i < 6; ++i)
        {
            if (lua_isstring(L, i + 1))
            {
                lua_pushvalue(L, i + 1);
                lua_setfield(L, -2, ARG_NAMES[i]);
            }
        }

        // The descriptor's struct is written straight into these bytes, hence the alignment. Only
        // the size that MessageFromTable returns is posted, not the whole buffer.
        alignas(16) char buffer[tnMessage::MAX_DATA_SIZE];
        uint32_t size = MessageFromTable(L, tnSystemTDF::Reboot::m_TDFDescriptor, buffer, sizeof(buffer), -1);
        lua_pop(L, 1);

        if (PostSystemMessage(tnSystemTDF::Reboot::m_TDFDescriptor, buffer, size) != tnMessage::RESULT_OK)
            return lua_stack_check.RaiseError("Failed to send reboot message!");
        return 0;
    }

    static int Sys_SetUpdateFrequency(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        PostIntegerMessage(tnSystemTDF::SetUpdateFrequency::m_TDFDescriptor, (int32_t)luaL_checkinteger(L, 1));
        return 0;
    }

    static int Sys_SetVsyncSwapInterval(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);
        PostIntegerMessage(tnSystemTDF::SetVsync::m_TDFDescriptor, (int32_t)luaL_checkinteger(L, 1));
        return 0;
    }

    // The names on the left are what scripts call on sys. The pair of zeros ends the list for
    // luaL_register and has to stay last.
    static const luaL_Reg SYS_FUNCTIONS[] = {
        { "save", Sys_Save },
        { "load", Sys_Load },
        { "get_save_file", Sys_GetSaveFile },
        { "get_config", Sys_GetConfig },
        { "open_url", Sys_OpenURL },
        { "load_resource", Sys_LoadResource },
        { "get_sys_info", Sys_GetSysInfo },
        { "get_engine_info", Sys_GetEngineInfo },
        { "get_application_info", Sys_GetApplicationInfo },
        { "get_application_path", Sys_GetApplicationPath },
        { "get_ifaddrs", Sys_GetIfAddrs },
        { "set_error_handler", Sys_SetErrorHandler },
        { "set_connectivity_host", Sys_SetConnectivityHost },
        { "get_connectivity", Sys_GetConnectivity },
        { "exit", Sys_Exit },
        { "reboot", Sys_Reboot },
        { "set_update_frequency", Sys_SetUpdateFrequency },
        { "set_vsync_swap_interval", Sys_SetVsyncSwapInterval },
        { 0, 0 },
    };

    void InitSysModule(lua_State* L)
    {
        TN_LUA_STACK_CHECK(L, 0);

        // luaL_register leaves the module table on the stack. The constants are set on it, and the
        // pop at the end restores the balance.
        luaL_register(L, "sys", SYS_FUNCTIONS);
        lua_pushinteger(L, tnSys::NETWORK_DISCONNECTED);
        lua_setfield(L, -2, "NETWORK_DISCONNECTED");
        lua_pushinteger(L, tnSys::NETWORK_CONNECTED);
        lua_setfield(L, -2, "NETWORK_CONNECTED");
        lua_pushinteger(L, tnSys::NETWORK_CONNECTED_CELLULAR);
        lua_setfield(L, -2, "NETWORK_CONNECTED_CELLULAR");
        lua_pop(L, 1);
    }

    TN_SCRIPT_MODULE(Sys, "sys", MODULE_ORDER_SYS, InitSysModule, 0, 0);
}
