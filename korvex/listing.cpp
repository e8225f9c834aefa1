#include "korvex/listing.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace korvex {

namespace {

bool is_hidraw_name(const std::string &name)
{
    const std::string prefix = "hidraw";
    return name.size() > prefix.size() && name.starts_with(prefix)
           && std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int system_open_error(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

} // namespace

std::vector<std::string> unopenable_hidraw_nodes(const hidraw_probe &probe)
{
    std::vector<std::string> nodes;
    DIR *dir = ::opendir(probe.dir.c_str());
    if (!dir)
        return nodes;
    const auto open_error = probe.open_error ? probe.open_error : system_open_error;
    while (const dirent *entry = ::readdir(dir)) {
        if (!is_hidraw_name(entry->d_name))
            continue;
        const std::string path = probe.dir + "/" + entry->d_name;
        const int error = open_error(path);
        if (error == EACCES || error == EPERM)
            nodes.push_back(path);
    }
    ::closedir(dir);
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

std::string udev_rules_advice()
{
    return "install the udev rules for security keys (apt-get install libu2f-udev) and plug it in again";
}

std::string hidraw_access_hint(const std::vector<std::string> &nodes)
{
    if (nodes.empty())
        return {};
    std::string which = nodes.front();
    if (nodes.size() == 2)
        which += " and " + nodes.back();
    else if (nodes.size() > 2)
        which += " and " + std::to_string(nodes.size() - 1) + " more";
    return "fido2-korvex: no key listed, but " + which + (nodes.size() == 1 ? " is" : " are")
           + " not open to this user (permission denied); if a security key is plugged in, " + udev_rules_advice()
           + "\n";
}

int print_listing(const std::vector<device_entry> &entries, const hidraw_probe &probe, std::FILE *out, std::FILE *err)
{
    for (const device_entry &entry : entries)
        std::fputs(device_line(entry).c_str(), out);
    if (entries.empty())
        std::fputs(hidraw_access_hint(unopenable_hidraw_nodes(probe)).c_str(), err);
    return 0;
}

bool is_listed(const std::vector<device_entry> &entries, const std::string &path)
{
    return std::any_of(entries.begin(), entries.end(), [&](const device_entry &e) { return e.path == path; });
}

std::optional<std::string> replugged_path(const device_entry &key, const std::vector<device_entry> &while_gone,
                                          const std::vector<device_entry> &now)
{
    if (is_listed(now, key.path))
        return key.path;
    std::optional<std::string> found;
    for (const device_entry &entry : now) {
        if (entry.vendor != key.vendor || entry.product != key.product || is_listed(while_gone, entry.path))
            continue;
        if (found)
            return std::nullopt; // two newcomers alike: which one is ours cannot be told
        found = entry.path;
    }
    return found;
}

} // namespace korvex
