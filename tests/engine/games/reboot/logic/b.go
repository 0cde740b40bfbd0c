components {
  id: "script"
  component: "/logic/b.scriptc"
}
