components {
  id: "script"
  component: "/main/main.scriptc"
}
components {
  id: "gui"
  component: "/main/hud.guic"
}
