-- Does not compile: the runner must exit non-zero.
local x = = 1
