components {
  id: "script"
  component: "/main/main.scriptc"
}
components {
  id: "label"
  component: "/main/title.labelc"
}
