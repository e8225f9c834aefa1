#include "korvex/transport.h"

#include "korvex/hid_descriptor.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/hidraw.h>
#include <poll.h>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifdef KEYMOSS_VIRTUAL_KEY
#include "vkey/udp_io.h"
#endif

namespace korvex {

namespace {

constexpr std::size_t frame_size = 64;             // the CTAPHID frame libfido2 hands its I/O functions
constexpr std::size_t max_report = 1 + frame_size; // report ID first
constexpr char hidraw_prefix[] = "/dev/hidraw";

constexpr unsigned char ctaphid_init = 0x80 | 0x06;
constexpr unsigned char ctaphid_cbor = 0x80 | 0x10;
constexpr unsigned char ctaphid_keepalive = 0x80 | 0x3B;
constexpr unsigned char ctaphid_error = 0x80 | 0x3F;
constexpr unsigned char err_channel_busy = 0x06;
constexpr unsigned char ctap_get_info = 0x04;

link_report last;

long long now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// This user's processes with the character device rdev open, as far as /proc shows them.
std::vector<key_holder> processes_holding(dev_t rdev)
{
    std::vector<key_holder> holders;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return holders;
    // This process as this /proc numbers it, which in another PID namespace is not getpid().
    char self_link[32] = "";
    const ssize_t self_length = ::readlink("/proc/self", self_link, sizeof self_link - 1);
    const std::string self(self_link, self_length > 0 ? std::size_t(self_length) : 0);
    while (const dirent *entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR *dir = ::opendir(fds.c_str());
        if (!dir)
            continue; // another user's process
        bool holds = false;
        while (const dirent *fd = ::readdir(dir)) {
            struct stat st {};
            if (fd->d_name[0] != '.' && ::stat((fds + "/" + fd->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode)
                && st.st_rdev == rdev)
                holds = true;
        }
        ::closedir(dir);
        if (!holds)
            continue;
        std::string name;
        std::getline(std::ifstream("/proc/" + pid + "/comm"), name);
        holders.push_back({std::atoi(pid.c_str()), name});
    }
    ::closedir(proc);
    return holders;
}

// Whether the node's report descriptor declares the 64-byte reports libfido2 frames for its I/O
// functions; false when it cannot be read (then the node is no HID device).
bool reports_fit(int fd, bool &readable)
{
    int size = 0;
    hidraw_report_descriptor descriptor{};
    readable = ::ioctl(fd, HIDIOCGRDESCSIZE, &size) == 0 && size > 0 && size <= HID_MAX_DESCRIPTOR_SIZE;
    if (readable) {
        descriptor.size = static_cast<std::uint32_t>(size);
        readable = ::ioctl(fd, HIDIOCGRDESC, &descriptor) == 0;
    }
    if (!readable)
        return false;
    const report_sizes sizes = hid_report_sizes(descriptor.value, descriptor.size);
    return sizes.input == frame_size && sizes.output == frame_size;
}

// Linux hidraw: one write is one output report (report ID 0 first), one read one input report.
// What went wrong is left in `last` (open) and in errno (read, write: ENODEV once the node hung up).
void *hidraw_open(const char *path)
{
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        last.open_error = errno;
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        ::close(fd);
        last.open_error = ENOTTY;
        return nullptr;
    }
    // One program at a time talks to a key, so that two transactions never interleave. Another
    // one may hold it for a moment (a browser looking at its keys): wait a little for that.
    const long long give_up = now_ms() + lock_wait_ms;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || now_ms() >= give_up) {
            last.open_error = errno == EINTR ? EWOULDBLOCK : errno;
            if (last.open_error == EWOULDBLOCK)
                last.holders = processes_holding(st.st_rdev);
            ::close(fd);
            return nullptr;
        }
        ::usleep(100 * 1000);
    }
    bool readable = false;
    if (!reports_fit(fd, readable)) {
        ::close(fd);
        last.open_error = readable ? 0 : ENOTTY;
        last.report_size_unusable = readable;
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
        if (r < 0)
            return -1;
        if (r == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            errno = ENODEV;
            return -1;
        }
        const ssize_t n = ::read(fd, buf, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            errno = n == 0 || errno == EIO ? ENODEV : errno;
            return -1;
        }
        return static_cast<int>(n);
    }
}

int hidraw_write(void *handle, const unsigned char *buf, std::size_t len)
{
    const int fd = *static_cast<int *>(handle);
    ssize_t n;
    do {
        n = ::write(fd, buf, len);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EIO)
        errno = ENODEV;
    return n == static_cast<ssize_t>(len) ? static_cast<int>(n) : -1;
}

const fido_dev_io_t hidraw_io = {hidraw_open, hidraw_close, hidraw_read, hidraw_write};

// Test hook of virtual-key builds: KEYMOSS_KORVEX_PREVIEW_COMMANDS=1 sends libfido2's bytes
// unchanged, to show what a key that knows only the final commands gets without the rewrite.
bool rewrite_switched_off()
{
#ifdef KEYMOSS_VIRTUAL_KEY
    const char *hook = std::getenv("KEYMOSS_KORVEX_PREVIEW_COMMANDS");
    return hook && std::string_view(hook) == "1";
#else
    return false;
#endif
}

using frame = std::array<unsigned char, frame_size>;

// Our handle: the transport underneath, what it rewrites, and the getInfo answer it keeps.
struct our_handle {
    const fido_dev_io_t *io;
    void *handle;
    final_commands commands;
    bool reading_info = false; // a getInfo went out; its answer is being gathered
    std::uint32_t info_channel = 0;
    std::size_t info_length = 0; // of the whole answer, from its first frame
    std::vector<unsigned char> info_answer;
    std::vector<frame> info_frames;
    std::vector<frame> kept_info; // the last answer, until another CBOR request goes out
    std::deque<frame> replies;    // frames to hand back without asking the key
};

std::uint32_t channel_of(const unsigned char *f)
{
    return std::uint32_t(f[0]) << 24 | std::uint32_t(f[1]) << 16 | std::uint32_t(f[2]) << 8 | f[3];
}

bool is_get_info_request(const unsigned char *f, std::size_t n)
{
    return n > 7 && f[4] == ctaphid_cbor && f[5] == 0 && f[6] == 1 && f[7] == ctap_get_info;
}

// A frame from the key, seen on its way to libfido2.
void saw_from_key(our_handle &l, const unsigned char *f, std::size_t n)
{
    last.answered = true;
    if (n < 7)
        return;
    const bool initial = (f[4] & 0x80) != 0;
    if (initial && n > 7 && f[4] == ctaphid_error && f[7] == err_channel_busy)
        last.busy = true;
    if (!l.reading_info || channel_of(f) != l.info_channel || (initial && f[4] == ctaphid_keepalive))
        return;
    if (initial && f[4] != ctaphid_cbor) {
        // An error frame: the key answered, and libfido2 takes it for a U2F key as it does;
        // "busy" is no answer about the key.
        l.reading_info = false;
        last.info_answered = !last.busy;
        return;
    }
    if (initial) {
        l.info_length = std::size_t(f[5]) << 8 | f[6];
        l.info_answer.clear();
        l.info_frames.clear();
    }
    const std::size_t data = initial ? 7 : 5;
    l.info_answer.insert(l.info_answer.end(), f + data, f + n);
    frame copy{};
    std::memcpy(copy.data(), f, std::min(n, frame_size));
    l.info_frames.push_back(copy);
    if (l.info_answer.size() < l.info_length)
        return;
    l.reading_info = false;
    last.info_answered = true;
    l.info_answer.resize(l.info_length);
    const auto options = get_info_options(l.info_answer.data(), l.info_answer.size());
    if (!options)
        return;
    l.kept_info = l.info_frames;
    if (libfido2_sends_preview_commands() && !rewrite_switched_off())
        l.commands = final_commands_for(*options);
}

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

// errno values by which the transports underneath say the key is gone: the hidraw node hung up,
// or nothing listens any more at a virtual key's port.
bool gone(int error)
{
    return error == ENODEV || error == ECONNREFUSED;
}

void lost_if_gone(int error)
{
    if (!gone(error))
        return;
    last.hung_up = true;
    if (last.answered)
        note_key_removed();
}

void *link_open(const char *path)
{
    last = {};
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
    our_handle *l = static_cast<our_handle *>(opaque);
    if (!l->replies.empty()) {
        const std::size_t n = std::min(len, frame_size);
        std::memcpy(buf, l->replies.front().data(), n);
        l->replies.pop_front();
        return static_cast<int>(n);
    }
    errno = 0;
    const int n = l->io->read(l->handle, buf, len, ms);
    if (n < 0)
        lost_if_gone(errno);
    else
        saw_from_key(*l, buf, static_cast<std::size_t>(n));
    return n;
}

int link_write(void *opaque, const unsigned char *buf, std::size_t len)
{
    our_handle *l = static_cast<our_handle *>(opaque);
    if (len < 1 + 7 || len > max_report)
        return l->io->write(l->handle, buf, len);
    const unsigned char *f = buf + 1;
    if (is_get_info_request(f, len - 1)) {
        if (!l->kept_info.empty()) {
            // Nothing has gone to the key since it answered this: its answer stands.
            for (frame reply : l->kept_info) {
                std::memcpy(reply.data(), f, 4);
                l->replies.push_back(reply);
            }
            l->kept_info.clear();
            return static_cast<int>(len);
        }
        l->reading_info = true;
        l->info_channel = channel_of(f);
        last.info_asked = true;
    } else if (f[4] & 0x80) {
        if (f[4] == ctaphid_cbor || f[4] == ctaphid_init)
            l->kept_info.clear();
    }
    unsigned char report[max_report];
    std::memcpy(report, buf, len);
    if (l->commands.any())
        use_final_command(report, len, l->commands);
    errno = 0;
    const int n = l->io->write(l->handle, report, len);
    if (n < 0)
        lost_if_gone(errno);
    return n;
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

const link_report &last_link()
{
    return last;
}

} // namespace korvex
