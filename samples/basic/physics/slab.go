components {
  id: "sprite"
  component: "/physics/slab.spritec"
}
components {
  id: "co"
  component: "/physics/slab.collisionobjectc"
}
