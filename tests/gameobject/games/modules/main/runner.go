components {
  id: "script"
  component: "/main/runner.scriptc"
}
