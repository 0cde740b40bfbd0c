// tn_close_window TITLE: asks the window with that title to close, as a
// window manager's close button does: a WM_DELETE_WINDOW client message.
// Exits 0 once it is sent, 1 when no such window exists.
#include <stdio.h>
#include <string.h>

#include <X11/Xlib.h>

#include "common/x11_delete_window.h"

namespace
{
    Window FindWindow(Display* display, Window window, const char* title)
    {
        char* name = 0;
        if (XFetchName(display, window, &name) && name)
        {
            const bool match = strcmp(name, title) == 0;
            XFree(name);
            if (match)
                return window;
        }
        Window root, parent;
        Window* children = 0;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count))
        {
            for (unsigned int i = 0; i < count && !found; ++i)
                found = FindWindow(display, children[i], title);
            if (children)
                XFree(children);
        }
        return found;
    }
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: tn_close_window TITLE\n");
        return 2;
    }
    Display* display = XOpenDisplay(0);
    if (!display)
    {
        fprintf(stderr, "tn_close_window: no display\n");
        return 1;
    }
    Window window = FindWindow(display, DefaultRootWindow(display), argv[1]);
    if (!window)
    {
        fprintf(stderr, "tn_close_window: no window '%s'\n", argv[1]);
        XCloseDisplay(display);
        return 1;
    }
    tnTest::SendDeleteWindow(display, window);
    XCloseDisplay(display);
    return 0;
}
