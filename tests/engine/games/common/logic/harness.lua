-- What the test games share: files the test names in its settings, and the
-- frame cap that ends a game the test forgot.
local M = {}

function M.write(key, text)
    local path = sys.get_config(key, "")
    if path == "" then
        return
    end
    local f = io.open(path, "w")
    f:write(text)
    f:close()
end

function M.exists(key)
    local path = sys.get_config(key, "")
    if path == "" then
        return false
    end
    local f = io.open(path, "r")
    if f then
        f:close()
        return true
    end
    return false
end

-- Counts frames; after test.max_frames (default 3000) the game exits with 7.
function M.frame(self)
    self.frames = (self.frames or 0) + 1
    if self.frames == 3 then
        M.write("test.ready", "ready\n")
    end
    if self.frames >= tonumber(sys.get_config("test.max_frames", "3000")) then
        sys.exit(7)
    end
end

return M
