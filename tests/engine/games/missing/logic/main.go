components {
  id: "script"
  component: "/logic/main.scriptc"
}
components {
  id: "proxy"
  component: "/logic/level.collectionproxyc"
}
