// What a window manager sends when the user closes a window: the
// WM_DELETE_WINDOW client message of the window's WM_PROTOCOLS.
#ifndef TN_TESTS_COMMON_X11_DELETE_WINDOW_H
#define TN_TESTS_COMMON_X11_DELETE_WINDOW_H

#include <string.h>

#include <X11/Xlib.h>

namespace tnTest
{
    inline void SendDeleteWindow(Display* display, Window window)
    {
        XEvent event;
        memset(&event, 0, sizeof(event));
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
}

#endif
