components {
  id: "sprite"
  component: "/sprites/hero.spritec"
}
