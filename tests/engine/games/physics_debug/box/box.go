components {
  id: "co"
  component: "/box/box.collisionobjectc"
}
