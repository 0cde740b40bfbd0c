components {
  id: "script"
  component: "/main/hero.scriptc"
}
components {
  id: "bad"
  component: "/main/thing.mocka"
}
