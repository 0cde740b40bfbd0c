-- Seeds of the table image fuzz target: tables written by sys.save into the
-- folder named by TN_FUZZ_SEEDS (run by tnluarun at build time).
local out = assert(os.getenv("TN_FUZZ_SEEDS"), "TN_FUZZ_SEEDS names the seed folder")

local nested = { level = 1 }
local t = nested
for i = 2, 12 do
    t.child = { level = i, name = "level " .. i }
    t = t.child
end

local seeds = {
    empty = {},
    array = { 1, 2, 3, 4.5, -6, "seven", true, false },
    mixed = { name = "hero", hp = 100, speed = 2.5, alive = true, [7] = "seven", [-1] = "minus one" },
    values = {
        position = vmath.vector3(1, 2, 3),
        color = vmath.vector4(0.1, 0.2, 0.3, 1),
        rotation = vmath.quat(0, 0, 0, 1),
        transform = vmath.matrix4(),
        id = hash("/level/hero"),
        receiver = msg.url("main:/hero#script"),
    },
    nested = nested,
    long_text = { text = string.rep("a long string ", 300) },
}
for name, table in pairs(seeds) do
    assert(sys.save(out .. "/" .. name, table), name)
end
