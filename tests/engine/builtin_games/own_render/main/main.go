components {
  id: "script"
  component: "/main/main.scriptc"
}
