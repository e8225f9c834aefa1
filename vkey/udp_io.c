/* Loopback UDP transport for libfido2: libfido2 frames CTAPHID, we only move 64-byte frames. */
#include "vkey/udp_io.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <stdint.h>
#include <unistd.h>

#define UDP_PREFIX "udp:"
#define FRAME_LEN 64

struct udp_handle {
    int fd;
};

int keymoss_is_udp_path(const char *path)
{
    return path != NULL && strncmp(path, UDP_PREFIX, strlen(UDP_PREFIX)) == 0;
}

/* Only numeric loopback addresses: a device string must never send key traffic off the machine. */
static int is_loopback(const struct sockaddr *sa)
{
    if (sa->sa_family == AF_INET) {
        const struct sockaddr_in *in = (const struct sockaddr_in *)sa;
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (sa->sa_family == AF_INET6) {
        const struct sockaddr_in6 *in6 = (const struct sockaddr_in6 *)sa;
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return 0;
}

/* Splits "udp:HOST:PORT" (HOST may be "[::1]") into host and port; 0 on success. */
static int split_path(const char *path, char *host, size_t host_len, char *port, size_t port_len)
{
    const char *rest = path + strlen(UDP_PREFIX);
    const char *colon = strrchr(rest, ':');
    if (colon == NULL || colon == rest || colon[1] == '\0')
        return -1;
    size_t hlen = (size_t)(colon - rest);
    if (rest[0] == '[' && hlen >= 2 && rest[hlen - 1] == ']') {
        rest++;
        hlen -= 2;
    }
    size_t plen = strlen(colon + 1);
    if (hlen == 0 || hlen >= host_len || plen >= port_len)
        return -1;
    for (const char *p = colon + 1; *p != '\0'; p++)
        if (*p < '0' || *p > '9')
            return -1;
    long number = strtol(colon + 1, NULL, 10);
    if (number < 1 || number > 65535)
        return -1;
    memcpy(host, rest, hlen);
    host[hlen] = '\0';
    memcpy(port, colon + 1, plen + 1);
    return 0;
}

static void *udp_open(const char *path)
{
    char host[64];
    char port[8];
    if (!keymoss_is_udp_path(path) || split_path(path, host, sizeof host, port, sizeof port) != 0)
        return NULL;

    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    struct addrinfo *found = NULL;
    if (getaddrinfo(host, port, &hints, &found) != 0 || found == NULL)
        return NULL;

    int fd = -1;
    if (is_loopback(found->ai_addr)) {
        /* Close-on-exec through fcntl: SOCK_CLOEXEC is not on every system (macOS lacks it). */
        fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
        if (fd >= 0 && (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || connect(fd, found->ai_addr, found->ai_addrlen) != 0)) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        return NULL;

    struct udp_handle *handle = malloc(sizeof *handle);
    if (handle == NULL) {
        close(fd);
        return NULL;
    }
    handle->fd = fd;
    return handle;
}

static void udp_close(void *opaque)
{
    struct udp_handle *handle = opaque;
    if (handle == NULL)
        return;
    close(handle->fd);
    free(handle);
}

static long long now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* One frame, waiting at most ms milliseconds (-1: no limit); -1 on timeout or error. */
static int udp_read(void *opaque, unsigned char *buf, size_t len, int ms)
{
    struct udp_handle *handle = opaque;
    long long deadline = ms < 0 ? -1 : now_ms() + ms;
    for (;;) {
        int wait = -1;
        if (deadline >= 0) {
            long long left = deadline - now_ms();
            wait = left > 0 ? (int)left : 0;
        }
        struct pollfd pfd = {.fd = handle->fd, .events = POLLIN, .revents = 0};
        int ready = poll(&pfd, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -1;
        ssize_t n = recv(handle->fd, buf, len, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : (int)n;
    }
}

/* libfido2 hands a zero report ID and one frame; only the frame goes on the wire. */
static int udp_write(void *opaque, const unsigned char *buf, size_t len)
{
    struct udp_handle *handle = opaque;
    if (len < 2 || len - 1 > FRAME_LEN)
        return -1;
    ssize_t n;
    do {
        n = send(handle->fd, buf + 1, len - 1, 0);
    } while (n < 0 && errno == EINTR);
    return n == (ssize_t)(len - 1) ? (int)len : -1;
}

const fido_dev_io_t *keymoss_udp_io(void)
{
    static const fido_dev_io_t io = {udp_open, udp_close, udp_read, udp_write};
    return &io;
}

/* One message on cid: command and payload out (one frame), the reply's payload back.
   Returns its length, or -1 on a timeout, an error frame or a reply too long for reply. */
static int exchange(struct udp_handle *handle, uint32_t cid, unsigned char command, const unsigned char *payload,
                    size_t length, unsigned char *reply, size_t capacity)
{
    unsigned char frame[FRAME_LEN + 1] = {0};
    for (int i = 0; i < 4; i++)
        frame[1 + i] = (unsigned char)(cid >> (24 - 8 * i));
    frame[5] = 0x80 | command;
    frame[7] = (unsigned char)length;
    if (length > 0) /* a command without payload may pass no buffer at all */
        memcpy(frame + 8, payload, length);
    if (udp_write(handle, frame, sizeof frame) < 0)
        return -1;
    unsigned char in[FRAME_LEN];
    size_t expected = 0, got = 0;
    for (unsigned char seq = 0;;) {
        if (udp_read(handle, in, sizeof in, 2000) != FRAME_LEN)
            return -1;
        size_t take;
        if (got == 0 && expected == 0) {
            if (in[4] == (0x80 | 0x3B)) /* keepalive */
                continue;
            if (in[4] != (0x80 | command))
                return -1;
            expected = (size_t)in[5] << 8 | in[6];
            if (expected > capacity)
                return -1;
            take = expected < FRAME_LEN - 7 ? expected : FRAME_LEN - 7;
            memcpy(reply, in + 7, take);
        } else {
            if (in[4] != seq++)
                return -1;
            take = expected - got < FRAME_LEN - 5 ? expected - got : FRAME_LEN - 5;
            memcpy(reply + got, in + 5, take);
        }
        got += take;
        if (got >= expected)
            return (int)expected;
    }
}

/* The key's describe reply, NUL-terminated in reply; its length, or -1. */
static int describe_reply(const char *path, unsigned char *reply, size_t reply_len)
{
    struct udp_handle *handle = udp_open(path);
    if (handle == NULL || reply_len < 32) {
        udp_close(handle);
        return -1;
    }
    unsigned char nonce[8] = {'d', 'e', 's', 'c', 'r', 'i', 'b', 'e'};
    int n = exchange(handle, 0xFFFFFFFF, 0x06, nonce, sizeof nonce, reply, reply_len - 1);
    int result = -1;
    if (n >= 17 && memcmp(reply, nonce, sizeof nonce) == 0) {
        uint32_t cid = (uint32_t)reply[8] << 24 | (uint32_t)reply[9] << 16 | (uint32_t)reply[10] << 8 | reply[11];
        result = exchange(handle, cid, KEYMOSS_UDP_DESCRIBE, NULL, 0, reply, reply_len - 1);
        if (result >= 0)
            reply[result] = '\0';
    }
    udp_close(handle);
    return result;
}

/* Copies line index (0-based) of a reply of n bytes into out; 0, or -1 when it has no such line
   or it does not fit. */
static int reply_line(const unsigned char *reply, int n, int index, char *out, size_t out_len)
{
    const unsigned char *at = reply;
    const unsigned char *end = reply + n;
    for (; index > 0; --index) {
        const unsigned char *split = memchr(at, '\n', (size_t)(end - at));
        if (split == NULL)
            return -1;
        at = split + 1;
    }
    const unsigned char *split = memchr(at, '\n', (size_t)(end - at));
    size_t length = (size_t)((split != NULL ? split : end) - at);
    if (length >= out_len)
        return -1;
    memcpy(out, at, length);
    out[length] = '\0';
    return 0;
}

int keymoss_udp_describe(const char *path, char *manufacturer, size_t manufacturer_len, char *product,
                         size_t product_len)
{
    unsigned char reply[256];
    int n = describe_reply(path, reply, sizeof reply);
    if (n < 0 || memchr(reply, '\n', (size_t)n) == NULL || manufacturer_len == 0 || product_len == 0)
        return -1;
    if (reply_line(reply, n, 0, manufacturer, manufacturer_len) != 0
        || reply_line(reply, n, 1, product, product_len) != 0)
        return -1;
    return 0;
}

int keymoss_udp_serial(const char *path, char *serial, size_t serial_len)
{
    unsigned char reply[256];
    int n = describe_reply(path, reply, sizeof reply);
    if (n < 0 || serial_len == 0)
        return -1;
    if (reply_line(reply, n, 2, serial, serial_len) != 0)
        serial[0] = '\0';
    return 0;
}
