-- The sys module as scripts see it: save files in a temp folder, the save
-- folder, information records and argument errors. Messages to "@system"
-- and settings are checked natively (test_sys.cpp).

local ffi = require("ffi")
ffi.cdef[[
    char* mkdtemp(char* template);
    int setenv(const char* name, const char* value, int overwrite);
    int unsetenv(const char* name);
]]

local function expect_error(text, f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok, "expected an error containing " .. text)
    assert(string.find(err, text, 1, true), err)
    return err
end

local function make_temp_dir()
    local template = ffi.new("char[?]", 32, "/tmp/tn_sys_XXXXXX")
    assert(ffi.C.mkdtemp(template) ~= nil)
    return ffi.string(template)
end

local function read_file(path)
    local f = io.open(path, "rb")
    if not f then return nil end
    local data = f:read("*a")
    f:close()
    return data
end

local function write_file(path, data)
    local f = assert(io.open(path, "wb"))
    f:write(data)
    f:close()
end

local function list_dir(path)
    local names = {}
    local p = io.popen("ls -A '" .. path .. "'")
    for name in p:lines() do names[#names + 1] = name end
    p:close()
    table.sort(names)
    return table.concat(names, " ")
end

local dir = make_temp_dir()
-- Keep the per-user save folders inside the temp folder.
ffi.C.setenv("XDG_DATA_HOME", dir .. "/data", 1)
ffi.C.unsetenv("TN_SAVE_HOME")

-- Constants and the platform's fixed answers.
assert(sys.NETWORK_DISCONNECTED == 0 and sys.NETWORK_CONNECTED == 1 and sys.NETWORK_CONNECTED_CELLULAR == 2)
assert(sys.get_connectivity() == sys.NETWORK_CONNECTED)
sys.set_connectivity_host("example.invalid")
assert(sys.get_connectivity() == sys.NETWORK_CONNECTED)
assert(sys.get_application_info("any.app").installed == false)

-- sys.save writes the 28-byte image of {a = 1} and sys.load reads it back.
local file = dir .. "/f"
assert(sys.save(file, { a = 1 }) == true)
local A_IS_1 = "HDTB" .. "\3\0\0\0" .. "\1\0" .. "\4\3" .. "\1\0\0\0" .. "a" .. "\0\0\0" .. "\0\0\0\0\0\0\240\63"
assert(read_file(file) == A_IS_1)
assert(sys.load(file).a == 1)
assert(list_dir(dir) == "f", list_dir(dir))

-- A second save under the same name replaces the first and leaves no twin.
local saved = { n = 2, nested = { t = "text", v = vmath.vector3(1, 2, 3) }, h = hash("id"), [1] = true }
sys.save(file, saved)
sys.save(file, saved)
local loaded = sys.load(file)
assert(loaded.n == 2 and loaded.nested.t == "text" and loaded.nested.v == vmath.vector3(1, 2, 3))
assert(loaded.h == hash("id") and loaded[1] == true and loaded.a == nil)
assert(list_dir(dir) == "f", list_dir(dir))

-- A table too large for the save buffer leaves the old file and no twin.
local before = read_file(file)
expect_error("too small", sys.save, file, { s = string.rep("x", 600000) })
assert(read_file(file) == before)
assert(list_dir(dir) == "f", list_dir(dir))

-- An image of exactly 524288 bytes is saved and loaded; the 21 bytes beside
-- the text are the header, count, tags, key and length.
local exact = dir .. "/exact"
local text = string.rep("x", 524288 - 21)
sys.save(exact, { a = text })
assert(#read_file(exact) == 524288)
assert(sys.load(exact).a == text)
expect_error("too small", sys.save, exact, { a = text .. "x" })
assert(sys.load(exact).a == text)
-- One byte more on disk is refused whole.
write_file(exact, read_file(exact) .. "\0")
expect_error("File size exceeding size limit of 512kb: " .. exact .. ".", sys.load, exact)

-- Nothing to load: an empty table, so a first run starts from defaults.
assert(next(sys.load(dir .. "/missing")) == nil)

-- Images of the older versions load as well.
local old_images = {
    { "v0", "\1\0" .. "\4\3" .. "a\0" .. "\0\0" .. "\0\0\0\0\0\0\240\63" },
    { "v1", "HDTB\1\0\0\0" .. "\1\0" .. "\4\3" .. "a\0" .. "\0\0" .. "\0\0\0\0\0\0\240\63" },
    { "v2", "HDTB\2\0\0\0" .. "\1\0" .. "\4\3" .. "\1\0\0\0a" .. "\0\0\0" .. "\0\0\0\0\0\0\240\63" },
}
for _, case in ipairs(old_images) do
    local path = dir .. "/" .. case[1]
    write_file(path, case[2])
    local t = sys.load(path)
    assert(t.a == 1, case[1])
    os.remove(path)
end

-- Damaged files raise the table image's own errors.
local damaged = dir .. "/damaged"
write_file(damaged, "HDTB\3\0")
expect_error("Not enough data to read table header", sys.load, damaged)
write_file(damaged, "HDTB\4\0\0\0\0\0")
expect_error("Unsupported serialized table data: version = 0x4", sys.load, damaged)
os.remove(damaged)

-- File errors.
expect_error("Could not read from the file " .. dir .. ".", sys.load, dir)
local long_name = dir .. "/" .. string.rep("n", 1000)
expect_error("Could not write to the file " .. long_name .. ". Path too long.", sys.save, long_name, {})
local no_folder = dir .. "/no_such_folder/f"
expect_error("Could not open the file " .. no_folder .. ".tarneltmp_", sys.save, no_folder, {})
-- A folder in the way of the rename keeps the written twin beside it.
local in_the_way = dir .. "/in_the_way"
os.execute("mkdir -p '" .. in_the_way .. "/child'")
expect_error("to the file " .. in_the_way .. ".", sys.save, in_the_way, { a = 1 })
local stray = list_dir(dir):match("(in_the_way%.tarneltmp_%x+_%d+)")
assert(stray, list_dir(dir))
assert(read_file(dir .. "/" .. stray) == A_IS_1)
os.remove(dir .. "/" .. stray)

-- Argument checks, called by name so that the errors name the function.
local argument_cases = {
    { "bad argument #2 to 'save' (table expected, got number)", function() sys.save(file, 1) end },
    { "bad argument #1 to 'save' (string expected, got nil)", function() sys.save(nil, {}) end },
    { "bad argument #1 to 'load' (string expected, got no value)", function() sys.load() end },
    { "bad argument #2 to 'get_save_file' (string expected, got no value)", function() sys.get_save_file("app") end },
    { "bad argument #1 to 'exit' (number expected, got string)", function() sys.exit("x") end },
    { "bad argument #1 to 'set_update_frequency' (number expected, got table)", function() sys.set_update_frequency({}) end },
    { "bad argument #1 to 'set_vsync_swap_interval' (number expected, got no value)", function() sys.set_vsync_swap_interval() end },
    { "bad argument #1 to 'set_connectivity_host' (string expected, got no value)", function() sys.set_connectivity_host() end },
    { "bad argument #1 to 'get_config' (string expected, got no value)", function() sys.get_config() end },
    { "bad argument #2 to 'open_url' (table expected, got number)", function() sys.open_url("x", 1) end },
    { "bad argument #1 to 'set_error_handler' (value expected)", function() sys.set_error_handler() end },
    { "bad argument #1 to 'get_application_info' (string expected, got no value)", function() sys.get_application_info() end },
    { "bad argument #1 to 'load_resource' (string expected, got no value)", function() sys.load_resource() end },
}
for _, case in ipairs(argument_cases) do
    expect_error(case[1], case[2])
end

-- The save folder: created per application, or TN_SAVE_HOME whole.
assert(sys.get_save_file("my.app", "y") == dir .. "/data/my.app/y")
assert(list_dir(dir .. "/data") == "my.app")
local save_home = dir .. "/S"
ffi.C.setenv("TN_SAVE_HOME", save_home, 1)
assert(sys.get_save_file("any", "y") == save_home .. "/y")
assert(sys.get_save_file("other.app", "y") == save_home .. "/y")
local long_file = string.rep("z", 2000)
assert(#sys.get_save_file("any", long_file) == 1023)
ffi.C.unsetenv("TN_SAVE_HOME")
-- Without a usable data folder there is no save folder.
ffi.C.setenv("XDG_DATA_HOME", "relative", 1)
ffi.C.setenv("HOME", "relative", 1)
expect_error('Unable to locate application support path for "my.app": (-1000)', sys.get_save_file, "my.app", "y")

-- tnluarun gives the context neither settings nor resources.
assert(sys.get_config("project.title") == nil)
assert(sys.get_config("project.title", "default") == nil)
local data, message = sys.load_resource("/main/missing.bin")
assert(data == nil and message == "Failed to load resource: /main/missing.bin (-3)", message)

-- open_url refuses what the shell cannot open, without starting anything.
assert(sys.open_url("") == false)
assert(sys.open_url("", { target = "_blank" }) == false)

-- Information records.
local info = sys.get_sys_info()
for _, key in ipairs({ "device_model", "manufacturer", "system_name", "system_version", "api_version", "language",
                       "device_language", "territory", "device_ident", "user_agent" }) do
    assert(type(info[key]) == "string", key)
end
assert(type(info.gmt_offset) == "number" and info.gmt_offset == math.floor(info.gmt_offset))
assert(info.system_name ~= "")

local engine = sys.get_engine_info()
assert(type(engine.version) == "string" and type(engine.version_sha1) == "string" and type(engine.is_debug) == "boolean")

local app_path = sys.get_application_path()
assert(read_file(app_path .. "/tnluarun"), app_path)

local ifaddrs = sys.get_ifaddrs()
assert(#ifaddrs <= 16)
for _, entry in ipairs(ifaddrs) do
    assert(type(entry.name) == "string" and entry.name ~= "")
    assert(type(entry.up) == "boolean" and type(entry.running) == "boolean")
    assert(entry.family == nil or entry.family == "ipv4" or entry.family == "ipv6")
    if entry.family == "ipv4" then
        assert(entry.address:match("^%d+%.%d+%.%d+%.%d+$"), entry.address)
    end
    assert(entry.mac == nil or entry.mac:match("^%x%x:%x%x:%x%x:%x%x:%x%x:%x%x$"), entry.mac)
end

-- The error handler lands in the debug table; nil removes it.
local function handler() end
sys.set_error_handler(handler)
assert(rawget(debug, "__error_handler") == handler)
sys.set_error_handler(nil)
assert(rawget(debug, "__error_handler") == nil)
local saved_debug = debug
debug = nil
sys.set_error_handler(handler)
debug = saved_debug
assert(rawget(debug, "__error_handler") == nil)

os.execute("rm -rf '" .. dir .. "'")
