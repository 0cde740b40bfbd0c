components {
  id: "co"
  component: "/physics/zone.collisionobjectc"
}
components {
  id: "script"
  component: "/physics/zone.scriptc"
}
components {
  id: "label"
  component: "/physics/zone.labelc"
  position { x: -110 y: 90 }
}
