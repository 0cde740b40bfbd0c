components { id: "spine" component: "/hero.spinemodelc" }
