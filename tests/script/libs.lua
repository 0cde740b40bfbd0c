-- The libraries every context opens.

for _, name in ipairs({ "string", "table", "math", "io", "os", "debug", "package", "coroutine", "bit", "jit", "socket" }) do
    assert(type(_G[name]) == "table", name)
end

assert(bit.band(0xff, 0x0f) == 0x0f and bit.lshift(1, 4) == 16)

-- ffi and socket are in package.loaded, so they stay reachable when the
-- module loaders are replaced.
package.loaders = {}
local ffi = require("ffi")
assert(type(ffi.new) == "function" and type(ffi.C) == "userdata")
ffi.cdef("int abs(int);")
assert(ffi.C.abs(-3) == 3)

local socket = require("socket")
assert(socket == _G.socket and socket == require("socket.core"))
assert(type(socket.gettime) == "function" and type(socket.tcp) == "function")
assert(socket.gettime() > 0)
assert(type(package.preload["socket.core"]) == "function")

-- A loopback UDP round trip through the real module.
local receiver = assert(socket.udp())
assert(receiver:setsockname("127.0.0.1", 0))
local _, port = receiver:getsockname()
receiver:settimeout(2)
local sender = assert(socket.udp())
assert(sender:sendto("ping", "127.0.0.1", port))
assert(receiver:receive() == "ping")
sender:close()
receiver:close()

assert(type(__script_context) == "userdata")
assert(type(__script_main_thread) == "userdata")

-- Lua errors inside coroutines are reported to resume.
local co = coroutine.create(function() error("in coroutine") end)
local ok, err = coroutine.resume(co)
assert(not ok and string.find(err, "in coroutine", 1, true))
