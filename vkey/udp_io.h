/* libfido2 I/O functions that reach a virtual key over loopback UDP: "udp:HOST:PORT". */
#ifndef KEYMOSS_VKEY_UDP_IO_H
#define KEYMOSS_VKEY_UDP_IO_H

#include <fido.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Table for fido_dev_set_io_functions(); one datagram carries one 64-byte CTAPHID frame. */
const fido_dev_io_t *keymoss_udp_io(void);

/* Non-zero when path names a virtual key ("udp:..."), zero otherwise (NULL included). */
int keymoss_is_udp_path(const char *path);

/* The vendor CTAPHID command by which a virtual key names itself, as a USB key does through its
   string descriptors: the reply is "MANUFACTURER\nPRODUCT", then "\nSERIAL" for a key with a serial. */
#define KEYMOSS_UDP_DESCRIBE 0x41

/* Asks the key at path for its names; 0 and two NUL-terminated strings, or -1. */
int keymoss_udp_describe(const char *path, char *manufacturer, size_t manufacturer_len, char *product,
                         size_t product_len);

/* The USB serial number the key at path gives, as a third line of that reply; 0 and the text
   (empty when the key has none), or -1. */
int keymoss_udp_serial(const char *path, char *serial, size_t serial_len);

#ifdef __cplusplus
}
#endif

#endif
