components {
  id: "script"
  component: "/main/hero.scriptc"
}
