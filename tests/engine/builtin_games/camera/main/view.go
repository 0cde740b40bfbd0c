components {
  id: "script"
  component: "/main/view.scriptc"
}
components {
  id: "camera"
  component: "/main/view.camerac"
}
