components {
  id: "script"
  component: "/main/main.scriptc"
}
components {
  id: "play"
  component: "/main/play.scriptc"
}
components {
  id: "fx"
  component: "/main/square.particlefxc"
}
