-- main.utils: counts its runs in a global, so tests see how often it ran.
utils_runs = (utils_runs or 0) + 1

local M = {}
M.name = ...
M.version = 1

function M.add(a, b)
    return a + b
end

return M
