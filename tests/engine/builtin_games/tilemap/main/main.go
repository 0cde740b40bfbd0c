components {
  id: "script"
  component: "/main/main.scriptc"
}
components {
  id: "tilemap"
  component: "/main/ground.tilemapc"
}
