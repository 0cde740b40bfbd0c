components {
  id: "script"
  component: "/main/empty_update.scriptc"
}
