module_version = 3
error("module failed")
