components {
  id: "script"
  component: "/logic/main.scriptc"
}
components {
  id: "beep"
  component: "/logic/beep.soundc"
}
