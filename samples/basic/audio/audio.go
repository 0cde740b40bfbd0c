components {
  id: "music"
  component: "/audio/music.soundc"
}
components {
  id: "beep"
  component: "/audio/beep.soundc"
}
