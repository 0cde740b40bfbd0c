-- require finds only the modules registered with the context; the runner
-- registers none.

assert(type(package.loaders) == "table" and #package.loaders == 1)
local loader = package.loaders[1]
assert(type(loader) == "function")

local function require_error(name)
    local ok, err = pcall(require, name)
    assert(not ok, name)
    return err
end

-- An unknown module fails the usual way, listing the loader's line.
assert(loader("main.other") == "\n\tno file 'main.other'")
local err = require_error("main.other")
assert(err == "module 'main.other' not found:\n\tno file 'main.other'", err)

-- The standard loaders are gone: neither package.preload nor a file on
-- package.path (this file sits in the working folder) is consulted.
package.preload["main.preloaded"] = function() return "preloaded" end
err = require_error("main.preloaded")
assert(err == "module 'main.preloaded' not found:\n\tno file 'main.preloaded'", err)
package.path = "./?.lua;" .. package.path
err = require_error("require")
assert(err == "module 'require' not found:\n\tno file 'require'", err)
assert(package.loaded["require"] == nil)

-- A failed require leaves nothing behind, so it fails again the same way.
assert(require_error("main.other") == "module 'main.other' not found:\n\tno file 'main.other'")

-- The loader checks its argument.
local ok, arg_err = pcall(loader, {})
assert(not ok and string.find(arg_err, "bad argument #1", 1, true) and string.find(arg_err, "string expected, got table", 1, true), arg_err)

-- Libraries the context opened stay reachable through require, also once
-- every loader is gone.
local ffi = require("ffi")
ffi.cdef("int abs(int);")
local opened = { "string", "table", "math", "bit", "jit", "ffi", "socket", "socket.core" }
for _, loaders in ipairs({ package.loaders, {} }) do
    package.loaders = loaders
    for _, name in ipairs(opened) do
        assert(type(require(name)) == "table", name)
    end
    assert(require("ffi") == ffi and ffi.C.abs(-7) == 7)
    assert(require("socket") == socket)
end
