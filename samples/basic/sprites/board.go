components {
  id: "sprite"
  component: "/sprites/board.spritec"
}
