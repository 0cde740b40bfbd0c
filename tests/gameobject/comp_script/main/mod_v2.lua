module_version = 2
return { version = 2 }
