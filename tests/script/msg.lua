-- The url type and the msg module: parsing, resolution against the current
-- instance, fields and text forms, and msg.post's errors.

local function expect_error(text, f, ...)
    local ok, err = pcall(f, ...)
    assert(not ok, "expected an error containing " .. text)
    assert(string.find(err, text, 1, true), err)
end

local function parts(u)
    return u.socket, u.path, u.fragment
end

-- The current instance lives under a 32-bit hashed global key.
local ffi = require("ffi")
ffi.cdef[[ uint32_t tnHashString32(const char* text); ]]
local INSTANCE_KEY = tonumber(ffi.C.tnHashString32("__tn_script_instance__"))

-- Outside any instance the default URL is all zero.
assert(msg.url() == msg.url(nil))
assert(tostring(msg.url()) == "url: [:]")
assert(select("#", parts(msg.url())) == 3)
assert(msg.url().socket == nil and msg.url().path == nil and msg.url().fragment == nil)

-- Absolute texts.
local u = msg.url("main:/go#sprite")
assert(u.socket == hash("main") and u.path == hash("/go") and u.fragment == hash("sprite"))
assert(tostring(u) == "url: [main:/go#sprite]", tostring(u))
assert(type(u) == "userdata" and getmetatable(u) == url)
local v = msg.url("main:/go#sprite")
assert(u == v and not rawequal(u, v))
assert(msg.url("main:/go") ~= u)
assert(msg.url(u) == u and not rawequal(msg.url(u), u))
assert(msg.url("main:/go").fragment == nil)

-- Parse errors and argument counts.
expect_error("Could not parse 'a:b:c' because the URL is invalid (should be [socket:][path][#fragment]).", msg.url, "a:b:c")
expect_error("Could not parse 'a#b#c' because the URL is invalid", msg.url, "a#b#c")
expect_error("Could not parse 'a#b:c' because the URL is invalid", msg.url, "a#b:c")
expect_error("because the URL is invalid", msg.url, string.rep("s", 64) .. ":/go")
assert(msg.url(string.rep("s", 63) .. ":/go").path == hash("/go"))
expect_error("The socket '' name is invalid.", msg.url, ":/go")
local usage = "Only msg.url(), msg.url(\"[socket:][path][#fragment]\") or msg.url(socket, path, fragment) is supported."
expect_error(usage, msg.url, 1, 2)
expect_error(usage, msg.url, nil, nil)
expect_error(usage, msg.url, 1, 2, 3, 4)
expect_error("bad argument #1 to 'url' (url expected, got table)", function() msg.url({}) end)
expect_error("bad argument #1 to 'url' (url expected, got boolean)", function() msg.url(true) end)

-- A script instance: its URL and a resolver of relative paths.
local me = msg.url("main:/level/me#script")
local instance = newproxy(true)
local mt = getmetatable(instance)
mt.__get_url = function(self)
    assert(rawequal(self, instance))
    return me
end
mt.__resolve_path = function(self, path)
    return hash("/level/" .. path)
end
rawset(_G, INSTANCE_KEY, instance)

assert(msg.url() == me and not rawequal(msg.url(), me))
assert(msg.url(nil) == me)
assert(msg.url("") == me)
assert(msg.url("#") == me)
assert(msg.url(nil, nil, nil) == msg.url())

local cases = {
    -- text, socket, path, fragment
    { ".", "main", "/level/me", nil },
    { "#body", "main", "/level/me", "body" },
    { "other", "main", "/level/other", nil },
    { "other#body", "main", "/level/other", "body" },
    { "main:other", "main", "other", nil },
    { "main:", "main", nil, nil },
    { "main:#body", "main", nil, "body" },
    { "ui:/hud#gui", "ui", "/hud", "gui" },
    { "/abs", "main", "/level//abs", nil },
}
for _, c in ipairs(cases) do
    local r = msg.url(c[1])
    local s, p, f = parts(r)
    assert(s == hash(c[2]), c[1])
    assert(p == (c[3] and hash(c[3]) or nil), c[1] .. " path")
    assert(f == (c[4] and hash(c[4]) or nil), c[1] .. " fragment")
end
-- A number counts as its text; a hash is a path of the default socket.
assert(msg.url(12).path == hash("/level/12"))
local h = msg.url(hash("/x"))
assert(h.socket == hash("main") and h.path == hash("/x") and h.fragment == nil)

-- Part by part.
local p = msg.url(nil, "other", nil)
assert(p.socket == hash("main") and p.path == hash("/level/other") and p.fragment == nil)
p = msg.url(nil, "", nil)
assert(p.path == hash("/level/me") and p.fragment == nil)
p = msg.url(nil, nil, "body")
assert(p.socket == hash("main") and p.path == hash("/level/me") and p.fragment == hash("body"))
p = msg.url("ui", "/go", "body")
assert(p.socket == hash("ui") and p.path == hash("/go") and p.fragment == hash("body"))
assert(msg.url(hash("ui"), hash("/go"), hash("body")) == p)
p = msg.url("ui", nil, nil)
assert(p.socket == hash("ui") and p.path == nil and p.fragment == nil)
p = msg.url("ui", "rel", nil)
assert(p.path == hash("rel"))
expect_error("Can't resolve id with specified socket and fragment.", msg.url, "main", nil, "body")
expect_error("The socket 'a#b' name is invalid.", msg.url, "a#b", nil, nil)
expect_error("bad argument #2 to 'url' (hash expected, got table)", function() msg.url(nil, {}, nil) end)

-- Fields.
local w = msg.url("main:/go#sprite")
expect_error("msg.url only has fields socket, path, fragment.", function() return w.foo end)
expect_error("msg.url only has fields socket, path, fragment.", function() w.foo = 1 end)
expect_error("msg.url only has fields socket, path, fragment.", function() return w[1] end)
w.socket = "other"
assert(w.socket == hash("other"))
w.socket = 5
assert(w.socket == hash("5"))
w.socket = hash("third")
assert(w.socket == hash("third"))
w.socket = nil
assert(w.socket == nil)
expect_error("Invalid type for socket, must be number, string or nil.", function() w.socket = {} end)
expect_error("The socket 'a:b' name is invalid.", function() w.socket = "a:b" end)
w.path = "/p"
assert(w.path == hash("/p"))
w.path = hash("/q")
assert(w.path == hash("/q"))
w.path = nil
assert(w.path == nil)
expect_error("Invalid type for path, must be hash, string or nil.", function() w.path = 1 end)
w.fragment = "f"
assert(w.fragment == hash("f"))
expect_error("Invalid type for fragment, must be hash, string or nil.", function() w.fragment = true end)
assert(tostring(w) == "url: [:#f]", tostring(w))

-- Text forms: parts are cut to 31 characters.
assert("at " .. u == "at [main:/go#sprite]")
assert(1 .. u == "1[main:/go#sprite]")
expect_error("string expected, got userdata", function() return u .. "x" end)
local long = msg.url("main:/" .. string.rep("p", 40))
assert(tostring(long) == "url: [main:/" .. string.rep("p", 30) .. "]", tostring(long))
long = msg.url("main:/a#" .. string.rep("f", 40))
assert(tostring(long) == "url: [main:/a#" .. string.rep("f", 31) .. "]", tostring(long))
-- The whole text is bounded by 64 bytes.
long = msg.url(string.rep("s", 40) .. ":/" .. string.rep("p", 40) .. "#" .. string.rep("f", 40))
assert(#tostring(long) == #"url: []" + 63, tostring(long))

-- Posting: nothing listens on these sockets.
expect_error("The receiver shouldn't be `nil`", msg.post, nil, "hello")
expect_error("The receiver shouldn't be `nil`", msg.post)
expect_error("Could not parse 'a:b:c' because the URL is invalid", msg.post, "a:b:c", "hello")
expect_error("bad argument #2 to 'post' (hash or string expected, got number)", function() msg.post("main:/go", 5) end)
expect_error("Could not send message 'hello' from 'main:/level/me#script' to 'nosocket:/go'.", msg.post, "nosocket:/go", "hello")
expect_error("Could not send message 'hello' from 'main:/level/me#script' to 'main:/level/other'.", msg.post, "other", hash("hello"))
expect_error("Could not send message 'hello' from 'main:/level/me#script' to 'nosocket:/go'.", msg.post, "nosocket:/go", "hello", { a = 1 })
expect_error("bad argument #3 to 'post' (table expected, got number)", function() msg.post("nosocket:/go", "hello", 1) end)

rawset(_G, INSTANCE_KEY, nil)
expect_error("Could not send message 'hello' from ':' to 'nosocket:/go'.", msg.post, "nosocket:/go", "hello")
assert(msg.url("other").path == nil)
