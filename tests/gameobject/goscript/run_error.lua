ran = "before the error"
error("run failed")
