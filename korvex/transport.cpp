#include "korvex/transport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#ifdef KEYMOSS_VIRTUAL_KEY
#include "vkey/udp_io.h"
#endif

namespace korvex {

namespace {

constexpr std::size_t max_report = 1 + 64;   // report ID and one CTAPHID frame
constexpr char hidraw_prefix[] = "/dev/hidraw";

// Linux hidraw: one write is one output report (report ID 0 first), one read one input report.
void *hidraw_open(const char *path)
{
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    // One program at a time talks to a key, so that two transactions never interleave.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return new int(fd);
}

void hidraw_close(void *handle)
{
    const int *fd = static_cast<int *>(handle);
    ::close(*fd);
    delete fd;
}

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits at most ms milliseconds (-1: as long as it takes), as libfido2's timeout asks.
int hidraw_read(void *handle, unsigned char *buf, std::size_t len, int ms)
{
    const int fd = *static_cast<int *>(handle);
    const long long deadline = ms < 0 ? -1 : now_ms() + ms;
    for (;;) {
        int wait = -1;
        if (deadline >= 0) {
            const long long left = deadline - now_ms();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd ready{fd, POLLIN, 0};
        const int r = ::poll(&ready, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return -1;
        const ssize_t n = ::read(fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : static_cast<int>(n);
    }
}

int hidraw_write(void *handle, const unsigned char *buf, std::size_t len)
{
    const int fd = *static_cast<int *>(handle);
    ssize_t n;
    do {
        n = ::write(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(len) ? static_cast<int>(n) : -1;
}

const fido_dev_io_t hidraw_io = {hidraw_open, hidraw_close, hidraw_read, hidraw_write};

// Our handle: the transport underneath and what it rewrites.
struct our_handle {
    const fido_dev_io_t *io;
    void *handle;
    final_commands commands;
};

const fido_dev_io_t *io_for(const char *path)
{
#ifdef KEYMOSS_VIRTUAL_KEY
    if (keymoss_is_udp_path(path))
        return keymoss_udp_io();
#endif
    if (path && std::strncmp(path, hidraw_prefix, sizeof hidraw_prefix - 1) == 0)
        return &hidraw_io;
    return nullptr;
}

void *link_open(const char *path)
{
    const fido_dev_io_t *io = io_for(path);
    void *handle = io ? io->open(path) : nullptr;
    return handle ? new our_handle{io, handle, {}} : nullptr;
}

void link_close(void *opaque)
{
    const our_handle *l = static_cast<our_handle *>(opaque);
    l->io->close(l->handle);
    delete l;
}

int link_read(void *opaque, unsigned char *buf, std::size_t len, int ms)
{
    const our_handle *l = static_cast<our_handle *>(opaque);
    return l->io->read(l->handle, buf, len, ms);
}

int link_write(void *opaque, const unsigned char *buf, std::size_t len)
{
    const our_handle *l = static_cast<our_handle *>(opaque);
    if (!l->commands.any() || len > max_report)
        return l->io->write(l->handle, buf, len);
    unsigned char report[max_report];
    std::memcpy(report, buf, len);
    use_final_command(report, len, l->commands);
    return l->io->write(l->handle, report, len);
}

const fido_dev_io_t link_io = {link_open, link_close, link_read, link_write};

} // namespace

const fido_dev_io_t *transport_io()
{
    return &link_io;
}

bool transport_opens(const std::string &path)
{
    return io_for(path.c_str()) != nullptr;
}

void set_final_commands(fido_dev_t *dev, final_commands commands)
{
    if (auto *l = static_cast<our_handle *>(fido_dev_io_handle(dev)))
        l->commands = commands;
}

} // namespace korvex
