-- The reloaded main.utils: runs once more and leaves its argument behind.
utils_runs = (utils_runs or 0) + 1
utils_reloaded_as = ...

return { name = ..., version = 2 }
