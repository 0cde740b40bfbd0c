return "source"
