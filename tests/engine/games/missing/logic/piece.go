components {
  id: "script"
  component: "/logic/main.scriptc"
}
