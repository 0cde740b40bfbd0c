components {
  id: "first"
  component: "/main/recorder.scriptc"
}
components {
  id: "second"
  component: "/main/recorder.scriptc"
}
