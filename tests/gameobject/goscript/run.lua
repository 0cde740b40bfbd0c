ran = require("main.util").name()
