components {
  id: "mesh"
  component: "/meshes/triangle.meshc"
}
