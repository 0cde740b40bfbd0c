-- Appends "<what> <id>" to the global events list the tests read.
local M = {}

function M.note(what)
    events = events or {}
    events[#events + 1] = what .. " " .. tostring(go.get_id()):match("%[/?(.*)%]")
end

return M
