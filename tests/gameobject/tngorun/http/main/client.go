components {
  id: "script"
  component: "/main/client.scriptc"
}
