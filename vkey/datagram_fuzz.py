#!/usr/bin/python3
"""Datagram fuzzer for keymoss-vkey: random and mutated CTAPHID traffic over loopback UDP.

usage: datagram_fuzz.py KEYMOSS-VKEY [SECONDS] [SEED]

Starts the key (with a state file in a temporary folder and the demo's passkeys), then for
SECONDS (default 600) sends from several sockets a mix of random datagrams, broken framing and
well-framed CTAP requests whose CBOR is mutated from valid ones. Every few seconds, and at the
end, the key must still run and answer INIT on a fresh socket. Exits 0 when it did; otherwise
prints the seed and the last datagrams sent. Meant for a sanitizer build of the key; not a test.
"""
import os
import random
import socket
import struct
import subprocess
import sys
import tempfile
import time


def head(major, value):
    if value < 24:
        return bytes([major << 5 | value])
    for info, width in ((24, 1), (25, 2), (26, 4), (27, 8)):
        if value < 1 << (8 * width):
            return bytes([major << 5 | info]) + value.to_bytes(width, "big")
    raise ValueError(value)


def enc(item):
    """Canonical CBOR for ints, bytes, str, bool, list and dict (enough for CTAP requests)."""
    if item is True or item is False:
        return bytes([0xF5 if item else 0xF4])
    if isinstance(item, int):
        return head(0, item) if item >= 0 else head(1, -1 - item)
    if isinstance(item, bytes):
        return head(2, len(item)) + item
    if isinstance(item, str):
        data = item.encode()
        return head(3, len(data)) + data
    if isinstance(item, list):
        return head(4, len(item)) + b"".join(enc(x) for x in item)
    if isinstance(item, dict):
        pairs = sorted((enc(k), enc(v)) for k, v in item.items())
        pairs.sort(key=lambda p: (p[0][0] >> 5, len(p[0]), p[0]))
        return head(5, len(item)) + b"".join(k + v for k, v in pairs)
    raise TypeError(item)


COSE = {1: 2, 3: -25, -1: 1, -2: b"\x01" * 32, -3: b"\x02" * 32}
ES256 = [{"alg": -7, "type": "public-key"}]
AUTH = b"\0" * 32


def seeds():
    """Valid-looking requests for every command the key knows, and a few it does not."""
    cdh = b"\x11" * 32
    yield b"\x04"
    for sub in range(1, 11):
        yield b"\x06" + enc({1: 2, 2: sub, 3: COSE, 4: AUTH, 5: b"\0" * 80, 6: b"\0" * 32, 9: 0x0F, 10: "a.example"})
        yield b"\x06" + enc({1: 1, 2: sub})
    for rk in (True, False):
        yield b"\x01" + enc({1: cdh, 2: {"id": "a.example", "name": "A"}, 3: {"id": b"u", "name": "n"},
                             4: ES256, 6: {"credProtect": 2}, 7: {"rk": rk, "uv": False}})
    yield b"\x02" + enc({1: "a.example", 2: cdh, 3: [{"id": b"\0" * 32, "type": "public-key"}],
                         5: {"up": False}, 6: AUTH, 7: 2})
    yield b"\x02" + enc({1: "github.com", 2: cdh})
    yield b"\x08"
    for command in (0x0A, 0x41):
        for sub in range(1, 9):
            yield bytes([command]) + enc({1: sub, 2: {1: b"\0" * 32, 2: {"id": b"\0" * 32, "type": "public-key"},
                                                      3: {"id": b"u"}}, 3: 2, 4: AUTH})
    for command in (0x09, 0x40):
        yield bytes([command]) + enc({6: True})
        for sub in range(1, 9):
            yield bytes([command]) + enc({1: 1, 2: sub, 3: {1: b"\0\1", 2: "name", 3: 1000}, 4: 2, 5: AUTH})
    for sub in range(1, 5):
        yield b"\x0d" + enc({1: sub, 2: {1: 8, 2: ["a.example"], 3: True}, 3: 2, 4: AUTH})
    yield b"\x07"
    yield b"\x0b"
    yield b"\x0c" + enc({1: 1024, 3: 0})


INTERESTING = [0x00, 0x01, 0x17, 0x18, 0x1B, 0x1F, 0x3F, 0x5B, 0x7F, 0x80, 0x9B, 0x9F, 0xBB, 0xBF,
               0xF4, 0xF5, 0xF6, 0xF9, 0xFA, 0xFB, 0xFF]


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        choice = rng.random()
        position = rng.randrange(len(data) + 1)
        if choice < 0.3 and data:
            data[min(position, len(data) - 1)] = rng.choice(INTERESTING)
        elif choice < 0.5 and data:
            data[min(position, len(data) - 1)] ^= 1 << rng.randrange(8)
        elif choice < 0.65:
            data[position:position] = bytes([rng.choice(INTERESTING)]) * rng.randint(1, 9)
        elif choice < 0.8 and len(data) > 1:
            del data[position:position + rng.randint(1, 8)]
        elif choice < 0.9 and len(data) > 4:
            start = rng.randrange(len(data) - 2)
            data[position:position] = data[start:start + rng.randint(1, 16)]
        else:
            data = data[: max(1, position)]
    return bytes(data)


def frames(cid, command, payload, rng=None):
    length = len(payload)
    if rng and rng.random() < 0.05:
        length = rng.choice([0, 1, 7200, 7609, 7610, 0xFFFF, rng.randrange(0x10000)])
    out = [struct.pack(">IBH", cid, 0x80 | command, length) + payload[:57]]
    rest, seq = payload[57:], 0
    while rest:
        out.append(struct.pack(">IB", cid, seq & 0x7F) + rest[:59])
        rest, seq = rest[59:], seq + 1
    if rng and rng.random() < 0.1 and len(out) > 1:
        index = rng.randrange(1, len(out))
        damage = rng.choice(["drop", "swap", "seq", "cid"])
        if damage == "drop":
            del out[index]
        elif damage == "swap":
            out[index], out[index - 1] = out[index - 1], out[index]
        elif damage == "seq":
            out[index] = out[index][:4] + bytes([rng.randrange(256)]) + out[index][5:]
        else:
            out[index] = struct.pack(">I", rng.randrange(1 << 32)) + out[index][4:]
    return [f.ljust(64, b"\0") for f in out]


class Link:
    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.connect(("127.0.0.1", port))
        self.sock.setblocking(False)
        self.cid = 0xFFFFFFFF

    def send(self, datagram, log):
        log.append(datagram)
        del log[:-64]
        try:
            self.sock.send(datagram)
        except OSError:
            pass

    def drain(self):
        try:
            while True:
                frame = self.sock.recv(128)
                if len(frame) >= 19 and frame[4] == 0x86 and self.cid == 0xFFFFFFFF:
                    self.cid = struct.unpack(">I", frame[15:19])[0]
        except (BlockingIOError, ConnectionRefusedError):
            pass


def answers_init(port, patience):
    """A fresh socket's broadcast INIT gets its nonce back within patience seconds."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.connect(("127.0.0.1", port))
    sock.settimeout(0.5)
    nonce = os.urandom(8)
    deadline = time.monotonic() + patience
    try:
        while time.monotonic() < deadline:
            sock.send(struct.pack(">IBH", 0xFFFFFFFF, 0x86, 8).ljust(7, b"\0") + nonce.ljust(57, b"\0"))
            try:
                while True:
                    frame = sock.recv(128)
                    if frame[4] == 0x86 and frame[7:15] == nonce:
                        return True
                    if frame[4] == 0xBF:   # busy or timed out: ask again
                        break
            except (socket.timeout, ConnectionRefusedError):
                pass
            time.sleep(0.2)
        return False
    finally:
        sock.close()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    vkey = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 600
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else random.randrange(1 << 32)
    rng = random.Random(seed)
    folder = tempfile.mkdtemp(prefix="vkey-fuzz-")
    key = subprocess.Popen([vkey, "--port", "0", "--state", os.path.join(folder, "key.state"),
                            "--seed-demo", "--reset-window", "3600"],
                           stdout=subprocess.PIPE, stderr=open(os.path.join(folder, "key.log"), "wb"))
    port = int(key.stdout.readline())
    links = [Link(port) for _ in range(4)]
    templates = list(seeds())
    log, sent, start, next_check = [], 0, time.monotonic(), time.monotonic() + 5
    alive = True
    while time.monotonic() - start < seconds:
        link = rng.choice(links)
        roll = rng.random()
        if roll < 0.1:
            link.send(os.urandom(rng.choice([0, 1, 7, 63, 64, 64, 64, 65, 100])), log)
        elif roll < 0.2:
            link.cid = 0xFFFFFFFF
            for frame in frames(0xFFFFFFFF, 0x06, os.urandom(8)):
                link.send(frame, log)
        else:
            command = rng.choice([0x10] * 12 + [0x01, 0x03, 0x06, 0x08, 0x11, 0x3B, 0x3F, rng.randrange(128)])
            payload = rng.choice(templates)
            if rng.random() < 0.85:
                payload = mutate(rng, payload)
            cid = link.cid if rng.random() < 0.9 else rng.choice([0, 0xFFFFFFFF, rng.randrange(1 << 32)])
            for frame in frames(cid, command, payload, rng):
                link.send(frame, log)
        sent += 1
        for each in links:
            each.drain()
        if time.monotonic() >= next_check:
            next_check = time.monotonic() + 5
            if key.poll() is not None or not answers_init(port, 10):
                alive = False
                break
    if alive:
        time.sleep(3.5)   # past the transaction timeout of any half-sent message
        alive = key.poll() is None and answers_init(port, 10)
    elapsed = time.monotonic() - start
    print("seed %d: %d messages in %.0f s; key %s" % (seed, sent, elapsed,
          "alive and answering INIT" if alive else "FAILED (exit %s)" % key.poll()))
    if key.poll() is None:
        key.terminate()
        key.wait(10)
    if not alive:
        print("key log: %s" % os.path.join(folder, "key.log"))
        for datagram in log[-16:]:
            print(datagram.hex())
    return 0 if alive else 1


if __name__ == "__main__":
    sys.exit(main())
