components {
  id: "label"
  component: "/level/sign.labelc"
}
