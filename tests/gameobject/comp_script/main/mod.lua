module_version = 1
return { version = 1 }
