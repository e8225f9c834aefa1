// Start-up seen from outside, as any X client sees it:
//     bench-map-time PROGRAM [ARGUMENT...]
// watches the root window of $DISPLAY, starts the program and waits for the first map of a
// top-level window of its (not override-redirect), then ends the program and prints
//     RESULT map_ms=<start to map> rss_kib=<peak RSS> width=<w> height=<h>
// No window manager may run on the display: it would reparent the window before mapping it.
// Exits with 1 when the program ends first or nothing maps within 60 s.
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

double now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Ends the program (SIGTERM, SIGKILL after 5 s) and returns its peak RSS in KiB.
long end_program(pid_t pid)
{
    ::kill(pid, SIGTERM);
    const double asked = now_ms();
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (now_ms() - asked > 5000)
            ::kill(pid, SIGKILL);
        ::poll(nullptr, 0, 5);
    }
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: bench-map-time PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fputs("bench-map-time: no X display\n", stderr);
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    if (xcb_generic_error_t* error = xcb_request_check(
            x, xcb_change_window_attributes_checked(x, root, XCB_CW_EVENT_MASK, &mask))) {
        std::free(error);
        std::fputs("bench-map-time: cannot watch the root window\n", stderr);
        return 1;
    }

    const double start = now_ms();
    pid_t pid = 0;
    if (const int e = posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ); e != 0) {
        std::fprintf(stderr, "bench-map-time: cannot start %s (errno %d)\n", argv[1], e);
        return 1;
    }
    xcb_window_t window = 0;
    double mapped = 0;
    while (!window) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (!map->override_redirect && map->event == root && !window) {
                    mapped = now_ms();
                    window = map->window;
                }
            }
            std::free(event);
        }
        int status = 0;
        const bool ended = !window && ::waitpid(pid, &status, WNOHANG) == pid;
        if (ended || xcb_connection_has_error(x) || (!window && now_ms() - start > 60000)) {
            std::fprintf(stderr, "bench-map-time: %s mapped no window\n", argv[1]);
            if (!ended)
                end_program(pid);
            return 1;
        }
        if (!window) {
            pollfd ready{xcb_get_file_descriptor(x), POLLIN, 0};
            ::poll(&ready, 1, 50);
        }
    }
    int width = 0, height = 0;
    if (xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr)) {
        width = geometry->width;
        height = geometry->height;
        std::free(geometry);
    }
    const long rss = end_program(pid);
    xcb_disconnect(x);
    std::printf("RESULT map_ms=%.3f rss_kib=%ld width=%d height=%d\n", mapped - start, rss, width, height);
    return 0;
}
