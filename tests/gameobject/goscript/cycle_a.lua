return { name = function() return "a" end }
