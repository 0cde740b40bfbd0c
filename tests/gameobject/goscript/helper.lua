return { name = function() return "helper" end }
