components {
  id: "script"
  component: "/main/recorder.scriptc"
}
