return "bytecode_64"
