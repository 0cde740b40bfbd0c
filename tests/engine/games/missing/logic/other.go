components {
  id: "proxy"
  component: "/logic/level.collectionproxyc"
}
