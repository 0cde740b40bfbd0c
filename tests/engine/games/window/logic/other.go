components {
  id: "script"
  component: "/logic/listener.scriptc"
}
