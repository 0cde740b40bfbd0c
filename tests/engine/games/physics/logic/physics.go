components {
  id: "script"
  component: "/logic/physics.scriptc"
}
