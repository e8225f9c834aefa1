#!/usr/bin/python3
"""The fewest CTAP 2.1 requests that list every passkey on a key, sent by python-fido2:

    bench/ctap_floor.py PORT PIN

one getInfo, one key agreement, one PIN token, then the enumerations (each relying party, then
each relying party's passkeys), over the virtual key's loopback UDP. Prints
"RESULT floor_ms=... parties=... passkeys=...", the time from the first request to the last.
Needs Debian's python3-fido2 (run with /usr/bin/python3).
"""
import os
import sys
import time

from fido2.ctap2 import Ctap2, ClientPin, CredentialManagement
from fido2.ctap2.pin import PinProtocolV2
from fido2.hid import CtapHidDevice
from fido2.hid.base import HidDescriptor

# The same UDP connection as the independent client's.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "vkey"))
from independent_client import UdpConnection  # noqa: E402


def main():
    port, pin = int(sys.argv[1]), sys.argv[2]
    device = CtapHidDevice(HidDescriptor("udp:127.0.0.1:%d" % port, 0, 0, 64, 64), UdpConnection(port))
    start = time.perf_counter()
    ctap = Ctap2(device)  # getInfo
    client_pin = ClientPin(ctap, PinProtocolV2())
    token = client_pin.get_pin_token(pin, ClientPin.PERMISSION.CREDENTIAL_MGMT)
    credman = CredentialManagement(ctap, client_pin.protocol, token)
    parties = credman.enumerate_rps()
    passkeys = sum(len(credman.enumerate_creds(party[CredentialManagement.RESULT.RP_ID_HASH]))
                   for party in parties)
    elapsed = time.perf_counter() - start
    print("RESULT floor_ms=%.3f parties=%d passkeys=%d" % (elapsed * 1000, len(parties), passkeys))


if __name__ == "__main__":
    main()
