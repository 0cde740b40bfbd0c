components {
  id: "tilemap"
  component: "/tiles/ground.tilemapc"
}
components {
  id: "co"
  component: "/tiles/map.collisionobjectc"
}
