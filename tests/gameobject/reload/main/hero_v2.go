components {
  id: "script"
  component: "/main/hero.scriptc"
}
components {
  id: "tag"
  component: "/main/tag.scriptc"
}
