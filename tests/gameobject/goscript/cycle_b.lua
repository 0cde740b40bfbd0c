return { name = function() return "b" end }
