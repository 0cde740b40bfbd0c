components {
  id: "co"
  component: "/box/box.collisionobjectc"
}
components {
  id: "script"
  component: "/box/box.scriptc"
}
