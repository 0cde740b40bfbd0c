components {
  id: "script"
  component: "/main/reload.scriptc"
}
