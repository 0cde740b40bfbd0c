local M = {}
error("failing on purpose")
return M
