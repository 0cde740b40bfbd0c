components {
  id: "script"
  component: "/main/main.scriptc"
}
components {
  id: "sprite"
  component: "/main/block.spritec"
}
