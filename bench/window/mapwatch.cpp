// Prints one line for every top-level window mapped on the X display, as
// soon as the server says so: "MAP <CLOCK_MONOTONIC ns> <window id>", and
// "READY" once it listens. run_window.py reads the lines to time a program's
// start to its first mapped window (no window manager: top-level windows are
// children of the root window).
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fputs("mapwatch: cannot connect to the X server\n", stderr);
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t ck =
        xcb_change_window_attributes_checked(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    if (xcb_generic_error_t* e = xcb_request_check(c, ck)) {
        std::fprintf(stderr, "mapwatch: cannot watch the root window (%d)\n", e->error_code);
        return 1;
    }
    std::puts("READY");
    std::fflush(stdout);
    while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
        if ((ev->response_type & 0x7F) == XCB_MAP_NOTIFY) {
            struct timespec ts {};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            auto* m = reinterpret_cast<xcb_map_notify_event_t*>(ev);
            std::printf("MAP %lld %u\n", ts.tv_sec * 1000000000LL + ts.tv_nsec, m->window);
            std::fflush(stdout);
        }
        free(ev);
    }
    return 0;
}
