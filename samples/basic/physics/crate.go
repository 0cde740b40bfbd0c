components {
  id: "sprite"
  component: "/physics/crate.spritec"
}
components {
  id: "co"
  component: "/physics/crate.collisionobjectc"
}
