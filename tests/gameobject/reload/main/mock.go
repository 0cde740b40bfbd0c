components {
  id: "thing"
  component: "/main/thing.mocka"
}
