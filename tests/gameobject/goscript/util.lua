local M = {}
function M.name() return require("main.helper").name() .. "+util" end
return M
