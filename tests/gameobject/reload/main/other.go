components {
  id: "script"
  component: "/main/other.scriptc"
}
