components {
  id: "spine"
  component: "/rig/dancer.spinemodelc"
}
