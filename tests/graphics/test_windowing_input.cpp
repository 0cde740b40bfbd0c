// The windowing layer's key translation into the HID numbering: named keys by
// table, printable keys by the character their layout gives them.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>
#include "graphics/glfw/windowing_input.h"

TEST(WindowingKeys, NamedKeysTakeTheirHIDCodes)
{
    struct Case { int key; int32_t code; };
    const Case cases[] = {
        { GLFW_KEY_ESCAPE, 257 }, { GLFW_KEY_F1, 258 }, { GLFW_KEY_F12, 269 }, { GLFW_KEY_F13, 270 },
        { GLFW_KEY_F24, 281 }, { GLFW_KEY_UP, 283 }, { GLFW_KEY_DOWN, 284 }, { GLFW_KEY_LEFT, 285 },
        { GLFW_KEY_RIGHT, 286 }, { GLFW_KEY_LEFT_SHIFT, 287 }, { GLFW_KEY_RIGHT_SHIFT, 288 },
        { GLFW_KEY_LEFT_CONTROL, 289 }, { GLFW_KEY_RIGHT_CONTROL, 290 }, { GLFW_KEY_LEFT_ALT, 291 },
        { GLFW_KEY_RIGHT_ALT, 292 }, { GLFW_KEY_TAB, 293 }, { GLFW_KEY_ENTER, 294 }, { GLFW_KEY_BACKSPACE, 295 },
        { GLFW_KEY_INSERT, 296 }, { GLFW_KEY_DELETE, 297 }, { GLFW_KEY_PAGE_UP, 298 }, { GLFW_KEY_PAGE_DOWN, 299 },
        { GLFW_KEY_HOME, 300 }, { GLFW_KEY_END, 301 }, { GLFW_KEY_KP_0, 302 }, { GLFW_KEY_KP_9, 311 },
        { GLFW_KEY_KP_DIVIDE, 312 }, { GLFW_KEY_KP_MULTIPLY, 313 }, { GLFW_KEY_KP_SUBTRACT, 314 },
        { GLFW_KEY_KP_ADD, 315 }, { GLFW_KEY_KP_DECIMAL, 316 }, { GLFW_KEY_KP_EQUAL, 317 }, { GLFW_KEY_KP_ENTER, 318 },
        { GLFW_KEY_NUM_LOCK, 319 }, { GLFW_KEY_CAPS_LOCK, 320 }, { GLFW_KEY_SCROLL_LOCK, 321 }, { GLFW_KEY_PAUSE, 322 },
        { GLFW_KEY_LEFT_SUPER, 323 }, { GLFW_KEY_RIGHT_SUPER, 324 }, { GLFW_KEY_MENU, 325 },
        // Keys the numbering has no code for.
        { GLFW_KEY_PRINT_SCREEN, -1 }, { GLFW_KEY_F25, -1 }, { GLFW_KEY_A, -1 }, { GLFW_KEY_UNKNOWN, -1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.code, tnWindowing::TranslateNamedKey(c.key));
    }

    // Every code from 257 to 325 but 282 comes from exactly one named key.
    int hits[400] = {};
    for (int key = GLFW_KEY_ESCAPE; key <= GLFW_KEY_LAST; ++key)
    {
        int32_t code = tnWindowing::TranslateNamedKey(key);
        if (code >= 0)
            ++hits[code];
    }
    for (int code = 257; code <= 325; ++code)
        EXPECT_EQ(code == 282 ? 0 : 1, hits[code]) << "code " << code;
}

TEST(WindowingKeys, PrintableKeysFollowTheLayout)
{
    struct Case { const char* layout; int key; const char* name; int32_t code; };
    const Case cases[] = {
        { "us", GLFW_KEY_A, "a", 65 },
        { "us", GLFW_KEY_SLASH, "/", 47 },
        { "us", GLFW_KEY_SPACE, 0, 32 },           // no name: the US position
        { "de", GLFW_KEY_Y, "z", 90 },
        { "de", GLFW_KEY_Z, "y", 89 },
        { "de", GLFW_KEY_MINUS, "\xc3\x9f", 223 },  // sharp s has no Latin-1 upper case
        { "de", GLFW_KEY_LEFT_BRACKET, "\xc3\xbc", 220 }, // u umlaut upper-cased
        { "de", GLFW_KEY_WORLD_1, "<", 60 },
        { "fr", GLFW_KEY_2, "\xc3\xa9", 201 },
        { "fr", GLFW_KEY_1, "&", 38 },
        { "fr", GLFW_KEY_EQUAL, "=", 61 },
        { "y umlaut", GLFW_KEY_A, "\xc3\xbf", 255 }, // upper case outside Latin-1: kept
        { "euro", GLFW_KEY_E, "\xe2\x82\xac", 69 },  // outside the numbering: the US position
        { "dead", GLFW_KEY_GRAVE_ACCENT, "^^", 96 },  // two characters: the US position
        { "control", GLFW_KEY_Q, "\x7f", 81 },
        { "none", GLFW_KEY_WORLD_2, 0, -1 },          // no US position
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.layout << " " << c.key);
        EXPECT_EQ(c.code, tnWindowing::TranslatePrintableKey(c.key, c.name));
    }
}
