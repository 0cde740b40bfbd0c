components {
  id: "script"
  component: "/main/main.scriptc"
}
components {
  id: "label"
  component: "/main/hello.labelc"
  position { x: 40 y: 480 }
}
components {
  id: "camera"
  component: "/main/view.camerac"
}
components {
  id: "light"
  component: "/main/sun.lightc"
}
components {
  id: "factory"
  component: "/main/spark.factoryc"
}
components {
  id: "level"
  component: "/main/level.collectionproxyc"
}
components {
  id: "glow"
  component: "/effects/glow.particlefxc"
  position { x: 380 y: 520 }
}
components {
  id: "hud"
  component: "/hud/hud.guic"
}
