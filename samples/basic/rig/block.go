components {
  id: "model"
  component: "/rig/block.modelc"
}
