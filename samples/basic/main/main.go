components {
  id: "script"
  component: "/main/main.scriptc"
}
components {
  id: "label"
  component: "/main/hello.labelc"
  position { x: 40 y: 480 }
}
