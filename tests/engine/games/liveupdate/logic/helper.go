components {
  id: "script"
  component: "/logic/helper.scriptc"
}
