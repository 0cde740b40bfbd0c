components {
  id: "tilemap"
  component: "/tiles/ground.tilemapc"
}
