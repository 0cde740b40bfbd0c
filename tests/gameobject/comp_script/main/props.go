components {
  id: "script"
  component: "/main/props.scriptc"
}
