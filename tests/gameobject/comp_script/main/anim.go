components {
  id: "anim"
  component: "/main/x.animc"
}
