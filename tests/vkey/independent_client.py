#!/usr/bin/python3
"""The virtual key driven by python-fido2, a client library written apart from it.

Runs keymoss-vkey (path in KEYMOSS_VKEY or the first argument) and speaks CTAPHID to it over
loopback UDP through a small CtapHidConnection. Where python-fido2 0.9 and CTAP 2.1 disagree,
the checks follow CTAP 2.1 and say so beside the call.
"""
import hashlib
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from fido2.cose import ES256 as CoseES256, CoseKey
from fido2.ctap import CtapError
from fido2.ctap1 import ApduError, Ctap1
from fido2.ctap2 import Ctap2, ClientPin, CredentialManagement
from fido2.ctap2.bio import BioEnrollment, FPBioEnrollment
from fido2.ctap2.config import Config
from fido2.ctap2.pin import PinProtocolV1, PinProtocolV2
from fido2.hid import CtapHidDevice
from fido2.hid.base import CtapHidConnection, HidDescriptor

VKEY = os.environ.get("KEYMOSS_VKEY", "")
ERR = CtapError.ERR
PERM = ClientPin.PERMISSION
CM = CredentialManagement
PROTOCOLS = (PinProtocolV1, PinProtocolV2)
ES256 = [{"type": "public-key", "alg": -7}]

# Test PINs only: never printed (assertions compare status codes, not PINs).
PIN = "4826"
NEW_PIN = "93715"


class UdpConnection(CtapHidConnection):
    """One 64-byte CTAPHID frame a datagram, as keymoss-vkey expects."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.connect(("127.0.0.1", port))
        self.sock.settimeout(10)

    def write_packet(self, data):
        self.sock.send(bytes(data))

    def read_packet(self):
        return self.sock.recv(64)

    def close(self):
        self.sock.close()


class VirtualKey:
    """A keymoss-vkey process on a free port; stop() unplugs it, and every key stops at the end
    of its test."""

    running = []

    def __init__(self, *args):
        VirtualKey.running.append(self)
        self.process = subprocess.Popen([VKEY, "--port", "0", *args], stdout=subprocess.PIPE)
        line = self.process.stdout.readline()
        if not line:
            self.process.wait()
            raise RuntimeError("keymoss-vkey did not start")
        self.port = int(line)

    def connect(self):
        path = "udp:127.0.0.1:%d" % self.port
        device = CtapHidDevice(HidDescriptor(path, 0, 0, 64, 64), UdpConnection(self.port))
        return Ctap2(device)   # strict: every reply must be canonical CBOR

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.process.stdout.close()

    @classmethod
    def stop_all(cls):
        while cls.running:
            cls.running.pop().stop()


def rp_hash(rp_id):
    return hashlib.sha256(rp_id.encode()).digest()


def make_credential(ctap, rp_id, user_id, *, rk=True, token=None, protocol=None, **kwargs):
    client_data_hash = os.urandom(32)
    param = protocol.authenticate(token, client_data_hash) if token else None
    return ctap.make_credential(
        client_data_hash, {"id": rp_id, "name": rp_id}, {"id": user_id, "name": user_id.decode()},
        ES256, options={"rk": rk}, pin_uv_param=param,
        pin_uv_protocol=protocol.VERSION if token else None, **kwargs)


def assertion(ctap, rp_id, *, allow=None, token=None, protocol=None):
    client_data_hash = os.urandom(32)
    param = protocol.authenticate(token, client_data_hash) if token else None
    response = ctap.get_assertion(rp_id, client_data_hash, allow_list=allow, pin_uv_param=param,
                                  pin_uv_protocol=protocol.VERSION if token else None)
    return client_data_hash, response


class KeyTest(unittest.TestCase):
    args = ()

    def setUp(self):
        self.plug(*self.args)

    def tearDown(self):
        VirtualKey.stop_all()

    def plug(self, *args):
        """Unplugs the key in use, if any, and plugs in one started with args."""
        if hasattr(self, "key"):
            self.key.stop()
        self.key = VirtualKey(*args)
        self.ctap = self.key.connect()

    def assertStatus(self, status, call, *args, **kwargs):
        with self.assertRaises(CtapError) as caught:
            call(*args, **kwargs)
        self.assertEqual(caught.exception.code, status)

    def client_pin(self, protocol):
        return ClientPin(self.ctap, protocol())

    def token(self, permissions, rp_id=None, protocol=PinProtocolV2, pin=PIN):
        client_pin = self.client_pin(protocol)
        return client_pin.get_pin_token(pin, permissions, rp_id), client_pin.protocol

    def credman(self, protocol=PinProtocolV2):
        token, proto = self.token(PERM.CREDENTIAL_MGMT, protocol=protocol)
        return CredentialManagement(self.ctap, proto, token)


class Info(KeyTest):
    def test_get_info_describes_a_ctap21_key(self):
        info = self.ctap.info
        self.assertIn("FIDO_2_1", info.versions)
        self.assertEqual(info.aaguid, b"keymoss-vkey\0\0\0\x01")
        self.assertEqual(info.pin_uv_protocols, [2, 1])
        self.assertEqual(info.extensions, ["credProtect", "minPinLength"])
        for option in ("rk", "credMgmt", "pinUvAuthToken"):
            self.assertTrue(info.options[option], option)
        # Present and false: supported, not yet configured.
        for option in ("clientPin", "uv", "bioEnroll"):
            self.assertIs(info.options[option], False, option)
        self.assertEqual(info.algorithms, ES256)
        self.assertEqual(info.remaining_disc_creds, 25)
        self.assertEqual(info.uv_modality, 2)
        self.assertTrue(self.ctap.device.capabilities & 0x04)


class Pin(KeyTest):
    def test_pin_set_and_changed_with_either_protocol(self):
        for protocol in PROTOCOLS:
            with self.subTest(protocol=protocol.VERSION):
                self.plug()
                pin = self.client_pin(protocol)
                pin.set_pin(PIN)
                self.assertTrue(self.ctap.get_info().options["clientPin"])
                self.assertEqual(pin.get_pin_retries(), (8, False))
                # CTAP 2.1: setPIN on a key that has a PIN is a pinUvAuthParam failure.
                self.assertStatus(ERR.PIN_AUTH_INVALID, pin.set_pin, NEW_PIN)
                pin.change_pin(PIN, NEW_PIN)
                self.assertStatus(ERR.PIN_INVALID, pin.get_pin_token, PIN, PERM.MAKE_CREDENTIAL)
                self.assertEqual(len(pin.get_pin_token(NEW_PIN, PERM.MAKE_CREDENTIAL)), 32)
                self.assertEqual(pin.get_pin_retries(), (8, False))

    def test_pin_policy(self):
        self.plug("--min-pin-length", "6")
        pin = self.client_pin(PinProtocolV2)
        self.assertStatus(ERR.PIN_NOT_SET, pin.get_pin_token, PIN, PERM.MAKE_CREDENTIAL)
        self.assertStatus(ERR.PIN_NOT_SET, pin.change_pin, PIN, NEW_PIN)
        self.assertStatus(ERR.PIN_POLICY_VIOLATION, pin.set_pin, "12345")
        self.assertStatus(ERR.PIN_POLICY_VIOLATION, pin.set_pin, "x" * 64)   # over 63 bytes
        pin.set_pin("\u00e9" * 6)   # code points count, not bytes
        self.assertTrue(self.ctap.get_info().options["clientPin"])

    def test_tokens_carry_their_permissions(self):
        self.client_pin(PinProtocolV2).set_pin(PIN)
        make_credential(self.ctap, "example.com", b"u1",
                        token=self.token(PERM.MAKE_CREDENTIAL, "example.com")[0],
                        protocol=PinProtocolV2())
        # A token for makeCredential cannot manage credentials, and the reverse.
        token, proto = self.token(PERM.MAKE_CREDENTIAL, "example.com")
        self.assertStatus(ERR.PIN_AUTH_INVALID, CredentialManagement(self.ctap, proto, token).get_metadata)
        token, proto = self.token(PERM.CREDENTIAL_MGMT)
        self.assertStatus(ERR.PIN_AUTH_INVALID, make_credential, self.ctap, "example.com", b"u2",
                          token=token, protocol=proto)
        # Bound to one RP: that RP's credentials only, no metadata.
        token, proto = self.token(PERM.CREDENTIAL_MGMT, "example.com")
        bound = CredentialManagement(self.ctap, proto, token)
        self.assertEqual(len(bound.enumerate_creds(rp_hash("example.com"))), 1)
        self.assertStatus(ERR.PIN_AUTH_INVALID, bound.enumerate_creds, rp_hash("other.example"))
        self.assertStatus(ERR.PIN_AUTH_INVALID, bound.get_metadata)
        # Bits CTAP 2.1 does not define are ignored; no permission at all is refused.
        token, proto = self.token(PERM.CREDENTIAL_MGMT | 0x40 | 0x80)
        self.assertEqual(CredentialManagement(self.ctap, proto, token).get_metadata()[CM.RESULT.EXISTING_CRED_COUNT], 1)
        self.assertStatus(ERR.INVALID_PARAMETER, self.token, 0)
        # Defined but not offered: largeBlobWrite.
        self.assertStatus(ERR.UNAUTHORIZED_PERMISSION, self.token, PERM.LARGE_BLOB_WRITE)

    def test_each_protocol_has_its_own_token(self):
        self.client_pin(PinProtocolV2).set_pin(PIN)
        for issued, used in ((PinProtocolV1, PinProtocolV2), (PinProtocolV2, PinProtocolV1)):
            with self.subTest(issued=issued.VERSION):
                token, _ = self.token(PERM.CREDENTIAL_MGMT, protocol=issued)
                self.assertStatus(ERR.PIN_AUTH_INVALID, CredentialManagement(self.ctap, used(), token).get_metadata)
                CredentialManagement(self.ctap, issued(), token).get_metadata()

    def test_wrong_pins_need_a_replug_then_block(self):
        state = tempfile.NamedTemporaryFile(prefix="vkey-", suffix=".state", delete=False).name
        os.unlink(state)
        self.addCleanup(lambda: os.path.exists(state) and os.unlink(state))
        self.plug("--state", state)
        self.client_pin(PinProtocolV1).set_pin(PIN)
        tries = 0
        for plug in range(3):
            pin = self.client_pin(PinProtocolV1 if plug % 2 else PinProtocolV2)
            expected = [ERR.PIN_INVALID, ERR.PIN_INVALID, ERR.PIN_AUTH_BLOCKED]
            for status in expected[: 8 - tries]:
                tries += 1
                self.assertStatus(ERR.PIN_BLOCKED if tries == 8 else status,
                                  pin.get_pin_token, NEW_PIN, PERM.MAKE_CREDENTIAL)
            if tries < 8:
                self.assertEqual(pin.get_pin_retries(), (8 - tries, True))
                # Until the re-plug even the right PIN is refused, without a try counted.
                self.assertStatus(ERR.PIN_AUTH_BLOCKED, pin.get_pin_token, PIN, PERM.MAKE_CREDENTIAL)
                self.plug("--state", state)
        self.assertEqual(self.client_pin(PinProtocolV2).get_pin_retries()[0], 0)
        self.assertStatus(ERR.PIN_BLOCKED, self.token, PERM.MAKE_CREDENTIAL)

    def test_fido20_key_gives_a_legacy_token(self):
        self.plug("--fido20")
        self.assertEqual(self.ctap.info.pin_uv_protocols, [1])
        self.assertNotIn("pinUvAuthToken", self.ctap.info.options)
        pin = self.client_pin(PinProtocolV1)
        pin.set_pin(PIN)
        token = pin.get_pin_token(PIN)   # getPinToken (0x05) without permissions
        make_credential(self.ctap, "example.com", b"u1", token=token, protocol=pin.protocol)


class Credentials(KeyTest):
    def test_credentials_with_and_without_rk(self):
        attested = make_credential(self.ctap, "example.com", b"alice")
        data = attested.auth_data
        self.assertEqual(data.rp_id_hash, rp_hash("example.com"))
        self.assertTrue(data.is_user_present() and data.is_attested())
        self.assertFalse(data.is_user_verified())   # no PIN set, no token sent
        # Self attestation: the credential's own key signs authData and the client data hash.
        public_key = data.credential_data.public_key
        self.assertEqual(attested.fmt, "packed")
        self.assertEqual(attested.att_statement["alg"], -7)
        self.assertNotIn("x5c", attested.att_statement)
        server_side = make_credential(self.ctap, "example.com", b"bob", rk=False)
        self.assertEqual(self.ctap.get_info().remaining_disc_creds, 24)   # only the rk counts

        client_data_hash, found = assertion(self.ctap, "example.com")
        self.assertEqual(found.credential["id"], data.credential_data.credential_id)
        self.assertEqual(found.user["id"], b"alice")
        self.assertIsNone(found.number_of_credentials)
        found.verify(client_data_hash, public_key)
        self.assertGreater(found.auth_data.counter, data.counter)
        # The credential without rk is found through the allow list only.
        wanted = server_side.auth_data.credential_data
        client_data_hash, found = assertion(
            self.ctap, "example.com",
            allow=[{"type": "public-key", "id": wanted.credential_id}])
        self.assertEqual(found.credential["id"], wanted.credential_id)
        found.verify(client_data_hash, wanted.public_key)
        self.assertStatus(ERR.NO_CREDENTIALS, assertion, self.ctap, "example.org")
        self.assertStatus(ERR.NO_CREDENTIALS, assertion, self.ctap, "example.org",
                          allow=[{"type": "public-key", "id": wanted.credential_id}])

    def test_next_assertion_walks_every_account(self):
        keys = {}
        for user in (b"u1", b"u2", b"u3"):
            made = make_credential(self.ctap, "example.com", user).auth_data.credential_data
            keys[made.credential_id] = made.public_key
        first = self.ctap.get_assertion("example.com", b"\x01" * 32)
        self.assertEqual(first.number_of_credentials, 3)
        # Newest first, as CTAP 2.1 orders discoverable credentials.
        self.assertEqual(first.user["id"], b"u3")
        users = [first.user["id"]]
        for _ in range(2):
            following = self.ctap.get_next_assertion()
            following.verify(b"\x01" * 32, keys[following.credential["id"]])
            users.append(following.user["id"])
        self.assertEqual(users, [b"u3", b"u2", b"u1"])
        self.assertStatus(ERR.NOT_ALLOWED, self.ctap.get_next_assertion)

    def test_cred_protect_is_kept_and_honoured(self):
        self.client_pin(PinProtocolV2).set_pin(PIN)
        levels = {}
        for level in (1, 2, 3):
            token, proto = self.token(PERM.MAKE_CREDENTIAL, "example.com")
            made = make_credential(self.ctap, "example.com", b"level%d" % level, token=token,
                                   protocol=proto, extensions={"credProtect": level})
            self.assertEqual(made.auth_data.extensions, {"credProtect": level})
            levels[made.auth_data.credential_data.credential_id] = level
        listed = self.credman().enumerate_creds(rp_hash("example.com"))
        self.assertEqual({c[CM.RESULT.CREDENTIAL_ID]["id"]: c[CM.RESULT.CRED_PROTECT] for c in listed},
                         levels)
        # Without user verification: level 1 alone is discoverable; level 2 also by its ID.
        by_id = {v: k for k, v in levels.items()}
        _, found = assertion(self.ctap, "example.com")
        self.assertEqual(found.user["id"], b"level1")
        self.assertIsNone(found.number_of_credentials)
        _, found = assertion(self.ctap, "example.com", allow=[{"type": "public-key", "id": by_id[2]}])
        self.assertEqual(found.user["id"], b"level2")
        self.assertStatus(ERR.NO_CREDENTIALS, assertion, self.ctap, "example.com",
                          allow=[{"type": "public-key", "id": by_id[3]}])
        token, proto = self.token(PERM.GET_ASSERTION, "example.com")
        _, found = assertion(self.ctap, "example.com", token=token, protocol=proto)
        self.assertEqual(found.number_of_credentials, 3)
        self.assertTrue(found.auth_data.is_user_verified())
        self.assertStatus(ERR.INVALID_PARAMETER, make_credential, self.ctap, "example.com", b"x",
                          token=self.token(PERM.MAKE_CREDENTIAL)[0], protocol=PinProtocolV2(),
                          extensions={"credProtect": 4})

    def test_min_pin_length_only_to_listed_rps(self):
        self.client_pin(PinProtocolV2).set_pin(NEW_PIN)
        token, proto = self.token(PERM.AUTHENTICATOR_CFG, pin=NEW_PIN)
        Config(self.ctap, proto, token).set_min_pin_length(5, rp_ids=["example.com"])
        for rp_id, extensions in (("example.com", {"minPinLength": 5}), ("example.org", None)):
            with self.subTest(rp_id=rp_id):
                token, proto = self.token(PERM.MAKE_CREDENTIAL, rp_id, pin=NEW_PIN)
                made = make_credential(self.ctap, rp_id, b"u", token=token, protocol=proto,
                                       extensions={"minPinLength": True})
                self.assertEqual(made.auth_data.extensions, extensions)
                self.assertEqual(made.auth_data.flags & 0x80, 0x80 if extensions else 0)

    def test_credential_management_with_either_protocol(self):
        self.client_pin(PinProtocolV1).set_pin(PIN)
        for protocol in PROTOCOLS:
            with self.subTest(protocol=protocol.VERSION):
                for rp_id, user in (("a.example", b"u1"), ("a.example", b"u2"), ("b.example", b"u3")):
                    token, proto = self.token(PERM.MAKE_CREDENTIAL, rp_id, protocol)
                    make_credential(self.ctap, rp_id, user, token=token, protocol=proto)
                cm = self.credman(protocol)
                self.assertEqual(cm.get_metadata(), {CM.RESULT.EXISTING_CRED_COUNT: 3,
                                                     CM.RESULT.MAX_REMAINING_COUNT: 22})
                rps = cm.enumerate_rps()
                self.assertEqual([r[CM.RESULT.RP]["id"] for r in rps], ["a.example", "b.example"])
                self.assertEqual([r[CM.RESULT.RP_ID_HASH] for r in rps],
                                 [rp_hash("a.example"), rp_hash("b.example")])
                self.assertEqual(rps[0][CM.RESULT.TOTAL_RPS], 2)
                creds = cm.enumerate_creds(rp_hash("a.example"))
                self.assertEqual(sorted(c[CM.RESULT.USER]["id"] for c in creds), [b"u1", b"u2"])
                self.assertEqual(creds[0][CM.RESULT.TOTAL_CREDENTIALS], 2)
                CoseKey.parse(creds[0][CM.RESULT.PUBLIC_KEY])   # a usable ES256 key
                u1 = next(c for c in creds if c[CM.RESULT.USER]["id"] == b"u1")
                descriptor = u1[CM.RESULT.CREDENTIAL_ID]
                cm.update_user_info(descriptor, {"id": b"u1", "name": "renamed", "displayName": "R"})
                creds = cm.enumerate_creds(rp_hash("a.example"))
                self.assertIn({"id": b"u1", "name": "renamed", "displayName": "R"},
                              [c[CM.RESULT.USER] for c in creds])
                self.assertStatus(ERR.INVALID_PARAMETER, cm.update_user_info, descriptor,
                                  {"id": b"someone else"})
                for c in cm.enumerate_creds(rp_hash("a.example")) + cm.enumerate_creds(rp_hash("b.example")):
                    cm.delete_cred(c[CM.RESULT.CREDENTIAL_ID])
                self.assertStatus(ERR.NO_CREDENTIALS, cm.delete_cred, descriptor)
                self.assertEqual(cm.get_metadata()[CM.RESULT.EXISTING_CRED_COUNT], 0)
                # python-fido2 0.9 expects a zero count here; CTAP 2.1 answers NO_CREDENTIALS.
                self.assertStatus(ERR.NO_CREDENTIALS, cm.enumerate_rps_begin)
                self.assertEqual(cm.enumerate_creds(rp_hash("a.example")), [])

    def test_next_without_begin_is_not_allowed(self):
        self.client_pin(PinProtocolV2).set_pin(PIN)
        make_credential(self.ctap, "a.example", b"u1",
                        token=self.token(PERM.MAKE_CREDENTIAL)[0], protocol=PinProtocolV2())
        cm = self.credman()
        self.assertStatus(ERR.NOT_ALLOWED, cm.enumerate_rps_next)
        cm.enumerate_rps_begin()
        self.assertStatus(ERR.NOT_ALLOWED, cm.enumerate_rps_next)   # only one RP


class ShortenedRpIds(KeyTest):
    args = ("--rp-id-limit", "32")

    def test_long_rp_id_is_stored_shortened(self):
        long_id = "accounts.very-long-subdomain.example-corp.com"
        self.client_pin(PinProtocolV2).set_pin(PIN)
        for rp_id in (long_id, "short.example"):
            token, proto = self.token(PERM.MAKE_CREDENTIAL, rp_id)
            make_credential(self.ctap, rp_id, b"u1", token=token, protocol=proto)
        cm = self.credman()
        rps = {r[CM.RESULT.RP_ID_HASH]: r[CM.RESULT.RP]["id"] for r in cm.enumerate_rps()}
        self.assertEqual(rps[rp_hash("short.example")], "short.example")
        stored = rps[rp_hash(long_id)]
        self.assertLessEqual(len(stored.encode()), 32)
        self.assertNotEqual(stored, long_id)
        self.assertNotEqual(rp_hash(stored), rp_hash(long_id))
        # The full ID's hash still finds the credential, for listing and for signing.
        self.assertEqual(len(cm.enumerate_creds(rp_hash(long_id))), 1)
        _, found = assertion(self.ctap, long_id, token=self.token(PERM.GET_ASSERTION, long_id)[0],
                             protocol=PinProtocolV2())
        self.assertEqual(found.auth_data.rp_id_hash, rp_hash(long_id))


class Fingerprints(KeyTest):
    def bio(self, permissions=PERM.BIO_ENROLL, protocol=PinProtocolV2):
        token, proto = self.token(permissions, protocol=protocol)
        return FPBioEnrollment(self.ctap, proto, token)

    def enrol(self, bio):
        context = bio.enroll()
        samples = []
        while True:
            template = context.capture()
            samples.append(context.remaining)
            if template is not None:
                return template, samples

    def test_fingerprints_enrolled_listed_renamed_removed(self):
        self.client_pin(PinProtocolV2).set_pin(PIN)
        for protocol in PROTOCOLS:
            with self.subTest(protocol=protocol.VERSION):
                bio = self.bio(protocol=protocol)
                self.assertEqual(bio.get_fingerprint_sensor_info(), {1: 1, 2: 1, 3: 3, 8: 64})
                template, samples = self.enrol(bio)
                self.assertEqual(samples, [2, 1, 0])
                # CTAP 2.1 makes the friendly name optional; python-fido2 0.9's
                # enumerate_enrollments reads it unconditionally, so the list is read raw here.
                infos = bio._call(FPBioEnrollment.CMD.ENUMERATE_ENROLLMENTS)[BioEnrollment.RESULT.TEMPLATE_INFOS]
                self.assertEqual(infos, [{1: template}])
                bio.set_name(template, "left thumb")
                self.assertEqual(bio.enumerate_enrollments(), {template: "left thumb"})
                self.assertStatus(ERR.INVALID_PARAMETER, bio.set_name, template, "x" * 65)
                self.assertTrue(self.ctap.get_info().options["uv"])
                bio.remove_enrollment(template)
                self.assertEqual(bio.enumerate_enrollments(), {})   # INVALID_OPTION when empty
                self.assertStatus(ERR.INVALID_OPTION, bio.remove_enrollment, template)
                self.assertFalse(self.ctap.get_info().options["bioEnroll"])

    def test_enrolment_cancelled_keeps_nothing(self):
        self.client_pin(PinProtocolV2).set_pin(PIN)
        bio = self.bio()
        context = bio.enroll()
        self.assertIsNone(context.capture())
        context.cancel()
        self.assertEqual(bio.enumerate_enrollments(), {})

    def test_uv_token_and_its_permissions(self):
        self.client_pin(PinProtocolV2).set_pin(PIN)
        pin = self.client_pin(PinProtocolV2)
        self.assertStatus(ERR.NOT_ALLOWED, pin.get_uv_token, PERM.MAKE_CREDENTIAL)   # nothing enrolled
        self.enrol(self.bio())
        self.assertEqual(pin.get_uv_retries(), (8, None))
        token = pin.get_uv_token(PERM.CREDENTIAL_MGMT)
        CredentialManagement(self.ctap, pin.protocol, token).get_metadata()
        # A token from the sensor may enrol more fingers: the key says so with uvBioEnroll.
        self.assertTrue(self.ctap.get_info().options["uvBioEnroll"])
        token = pin.get_uv_token(PERM.BIO_ENROLL)
        self.enrol(FPBioEnrollment(self.ctap, pin.protocol, token))

    def test_wrong_permission_cannot_enrol(self):
        self.client_pin(PinProtocolV2).set_pin(PIN)
        self.assertStatus(ERR.PIN_AUTH_INVALID, self.bio(PERM.CREDENTIAL_MGMT).enumerate_enrollments)


class NoSensor(KeyTest):
    args = ("--no-sensor",)

    def test_key_without_sensor_refuses_bio(self):
        info = self.ctap.info
        self.assertNotIn("bioEnroll", info.options)
        self.assertNotIn("uv", info.options)
        self.client_pin(PinProtocolV2).set_pin(PIN)
        self.assertStatus(ERR.UNAUTHORIZED_PERMISSION, self.token, PERM.BIO_ENROLL)


class WrongTypes(KeyTest):
    def test_wrong_typed_parameters_are_unexpected_types(self):
        hash_ = os.urandom(32)
        rp, user = {"id": "example.com"}, {"id": b"u1", "name": "u1"}
        for command, params in (
                (Ctap2.CMD.MAKE_CREDENTIAL, {1: "not bytes", 2: rp, 3: user, 4: ES256}),
                (Ctap2.CMD.MAKE_CREDENTIAL, {1: hash_, 2: "example.com", 3: user, 4: ES256}),
                (Ctap2.CMD.MAKE_CREDENTIAL, {1: hash_, 2: {"id": 7}, 3: user, 4: ES256}),
                (Ctap2.CMD.GET_ASSERTION, {1: 7, 2: hash_}),
                (Ctap2.CMD.GET_ASSERTION, {1: "example.com", 2: "not bytes"})):
            with self.subTest(command=command, params=params):
                self.assertStatus(ERR.CBOR_UNEXPECTED_TYPE, self.ctap.send_cbor, command, params)
        self.assertStatus(ERR.MISSING_PARAMETER, self.ctap.send_cbor, Ctap2.CMD.GET_ASSERTION, {1: "example.com"})


class RawChannel:
    """CTAPHID frames by hand, for what must happen between a request and its answer."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.connect(("127.0.0.1", port))
        self.sock.settimeout(5)
        self.cid = self.init(0xFFFFFFFF, b"channel1")[8:12]

    def send(self, cid, command, payload=b""):
        frame = (cid if isinstance(cid, bytes) else struct.pack(">I", cid))
        frame += struct.pack(">BH", 0x80 | command, len(payload)) + payload
        self.sock.send(frame.ljust(64, b"\0"))

    def next_answer(self):
        """The next frame that is no keepalive: its channel, command and payload."""
        while True:
            frame = self.sock.recv(64)
            if frame[4] != 0x80 | 0x3B:
                return frame[:4], frame[4] & 0x7F, frame[7:7 + struct.unpack(">H", frame[5:7])[0]]

    def init(self, cid, nonce):
        self.send(cid, 0x06, nonce)
        _, command, payload = self.next_answer()
        assert command == 0x06 and payload[:8] == nonce
        return payload


class SlowKey(unittest.TestCase):
    """A key answering 30 s late: meanwhile it keeps serving CTAPHID."""

    def setUp(self):
        self.key = VirtualKey("--answer-delay", "30000")

    def tearDown(self):
        VirtualKey.stop_all()

    def test_cancel_ends_a_slow_request_at_once(self):
        connection = UdpConnection(self.key.port)
        device = CtapHidDevice(HidDescriptor("slow", 0, 0, 64, 64), connection)
        cancel = threading.Event()
        started = time.monotonic()
        reply = device.call(0x10, b"\x04", cancel, lambda status: cancel.set())
        self.assertEqual(reply, bytes([ERR.KEEPALIVE_CANCEL]))
        self.assertLess(time.monotonic() - started, 10)
        connection.close()

    def test_init_on_the_busy_channel_ends_the_request(self):
        link = RawChannel(self.key.port)
        other = link.init(0xFFFFFFFF, b"channel2")[8:12]
        link.send(link.cid, 0x10, b"\x04")
        self.assertEqual(link.sock.recv(64)[4], 0x80 | 0x3B)   # a keepalive: the key is at work
        link.send(other, 0x01, b"ping")
        self.assertEqual(link.next_answer(), (other, 0x3F, b"\x06"))   # busy
        self.assertEqual(link.init(link.cid, b"resync!!")[8:12], link.cid)
        # The request is gone: the next answer on the channel is this ping's, not getInfo's.
        link.send(link.cid, 0x01, b"ping")
        self.assertEqual(link.next_answer(), (link.cid, 0x01, b"ping"))
        link.sock.close()


class Profiles(KeyTest):
    """The shapes of keys in use, each through the commands it speaks and no other."""

    def credman_metadata(self, command, protocol):
        token, proto = self.token(PERM.CREDENTIAL_MGMT, protocol=protocol)
        message = struct.pack(">B", CM.CMD.GET_CREDS_METADATA)
        params = {1: CM.CMD.GET_CREDS_METADATA, 3: proto.VERSION, 4: proto.authenticate(token, message)}
        return self.ctap.send_cbor(command, params)

    def test_final_commands_only(self):
        self.plug("--profile", "2.1-final", "--pin", PIN)
        info = self.ctap.info
        self.assertEqual(info.versions, ["FIDO_2_0", "FIDO_2_1"])
        self.assertNotIn("credentialMgmtPreview", info.options)
        self.assertNotIn("userVerificationMgmtPreview", info.options)
        self.assertIn("bioEnroll", info.options)
        self.assertEqual(self.credman_metadata(Ctap2.CMD.CREDENTIAL_MGMT, PinProtocolV2), {1: 0, 2: 25})
        self.assertStatus(ERR.INVALID_COMMAND, self.credman_metadata, Ctap2.CMD.CREDENTIAL_MGMT_PRE,
                          PinProtocolV2)
        self.assertStatus(ERR.INVALID_COMMAND, self.ctap.send_cbor, Ctap2.CMD.BIO_ENROLLMENT_PRE,
                          {1: 1, 2: 7})
        self.assertEqual(self.ctap.send_cbor(Ctap2.CMD.BIO_ENROLLMENT, {1: 1, 2: 7})[3], 3)
        self.assertEqual(self.credman().get_metadata(), {1: 0, 2: 25})

    def test_preview_key(self):
        self.plug("--profile", "2.1-pre", "--pin", PIN)
        info = self.ctap.info
        self.assertEqual(info.versions, ["U2F_V2", "FIDO_2_0", "FIDO_2_1_PRE"])
        self.assertEqual(info.pin_uv_protocols, [1])
        for option in ("credMgmt", "bioEnroll", "pinUvAuthToken", "authnrCfg", "setMinPINLength"):
            self.assertNotIn(option, info.options)
        self.assertTrue(info.options["credentialMgmtPreview"])
        self.assertIs(info.options["userVerificationMgmtPreview"], False)
        self.assertStatus(ERR.INVALID_PARAMETER, self.token, PERM.CREDENTIAL_MGMT, protocol=PinProtocolV2)
        # getPinToken: a token without permissions, good for management as well.
        self.assertEqual(self.credman_metadata(Ctap2.CMD.CREDENTIAL_MGMT_PRE, PinProtocolV1), {1: 0, 2: 25})
        self.assertStatus(ERR.INVALID_COMMAND, self.credman_metadata, Ctap2.CMD.CREDENTIAL_MGMT, PinProtocolV1)
        self.assertEqual(self.credman(PinProtocolV1).get_metadata(), {1: 0, 2: 25})
        token, proto = self.token(PERM.BIO_ENROLL, protocol=PinProtocolV1)
        template, samples = Fingerprints.enrol(self, FPBioEnrollment(self.ctap, proto, token))
        self.assertEqual(samples, [2, 1, 0])
        self.assertStatus(ERR.INVALID_COMMAND, self.ctap.send_cbor, Ctap2.CMD.CONFIG, {1: 2})
        self.assertStatus(ERR.INVALID_COMMAND, self.ctap.send_cbor, Ctap2.CMD.SELECTION)

    def test_fido20_key(self):
        self.plug("--profile", "2.0", "--pin", PIN)
        self.assertEqual(self.ctap.info.versions, ["FIDO_2_0"])
        for command in (Ctap2.CMD.CREDENTIAL_MGMT, Ctap2.CMD.CREDENTIAL_MGMT_PRE, Ctap2.CMD.BIO_ENROLLMENT,
                        Ctap2.CMD.BIO_ENROLLMENT_PRE, Ctap2.CMD.CONFIG):
            with self.subTest(command=command):
                self.assertStatus(ERR.INVALID_COMMAND, self.ctap.send_cbor, command, {1: 1})

    def test_u2f_key_speaks_no_ctap2(self):
        self.key.stop()
        self.key = VirtualKey("--profile", "u2f")
        device = CtapHidDevice(HidDescriptor("u2f", 0, 0, 64, 64), UdpConnection(self.key.port))
        self.assertFalse(device.capabilities & 0x04)
        self.assertFalse(device.capabilities & 0x08)
        self.assertEqual(Ctap1(device).get_version(), "U2F_V2")
        with self.assertRaises(CtapError) as caught:
            device.call(0x10, b"\x04")   # getInfo
        self.assertEqual(caught.exception.code, ERR.INVALID_COMMAND)
        device.close()


class U2f(unittest.TestCase):
    """CTAP1 registration and authentication on a U2F-only key and on a 2.1 preview key."""

    APP = rp_hash("example.com")

    def tearDown(self):
        VirtualKey.stop_all()

    def ctap1(self, *args):
        self.key = VirtualKey(*args)
        device = CtapHidDevice(HidDescriptor("u2f", 0, 0, 64, 64), UdpConnection(self.key.port))
        self.addCleanup(device.close)
        return Ctap1(device)

    def assertApdu(self, code, call, *args, **kwargs):
        with self.assertRaises(ApduError) as caught:
            call(*args, **kwargs)
        self.assertEqual(caught.exception.code, code)

    def test_register_then_authenticate_with_a_counter(self):
        for profile in ("u2f", "2.1-pre"):
            with self.subTest(profile=profile):
                ctap1 = self.ctap1("--profile", profile)
                challenge = os.urandom(32)
                registered = ctap1.register(challenge, self.APP)
                registered.verify(self.APP, challenge)   # by the attestation certificate's key
                handle = registered.key_handle
                # Check-only: "that needs a touch" for a handle of ours, "wrong data" otherwise.
                self.assertApdu(0x6985, ctap1.authenticate, challenge, self.APP, handle, check_only=True)
                self.assertApdu(0x6A80, ctap1.authenticate, challenge, rp_hash("example.org"), handle,
                                check_only=True)
                self.assertApdu(0x6A80, ctap1.authenticate, challenge, self.APP, b"\1" * 32, check_only=True)
                self.assertApdu(0x6A80, ctap1.authenticate, challenge, rp_hash("example.org"), handle)
                for counter in (1, 2):
                    signed = ctap1.authenticate(challenge, self.APP, handle)
                    self.assertEqual((signed.user_presence, signed.counter), (1, counter))
                    signed.verify(self.APP, challenge, registered.public_key)
                # Don't-enforce-user-presence: signed without the presence bit.
                data = challenge + self.APP + struct.pack(">B", len(handle)) + handle
                response = ctap1.send_apdu(ins=Ctap1.INS.AUTHENTICATE, p1=0x08, data=data)
                self.assertEqual(response[:5], b"\0\0\0\0\3")
                self.key.stop()

    def test_refusals(self):
        ctap1 = self.ctap1("--profile", "u2f")
        for apdu, code in (({"ins": 0x04}, 0x6D00), ({"cla": 0x80, "ins": 0x03}, 0x6E00),
                           ({"ins": Ctap1.INS.REGISTER, "data": b"\0" * 63}, 0x6700),
                           ({"ins": Ctap1.INS.AUTHENTICATE, "data": b"\0" * 64 + b"\5"}, 0x6700),
                           ({"ins": Ctap1.INS.VERSION, "data": b"\0"}, 0x6700)):
            with self.subTest(apdu=apdu):
                self.assertApdu(code, ctap1.send_apdu, **apdu)
        # A short-form APDU (Lc in one byte) is understood too.
        response = ctap1.device.call(0x03, b"\0\1\0\0\x40" + os.urandom(32) + self.APP)
        self.assertEqual((response[0], response[-2:]), (0x05, b"\x90\0"))

    def test_counter_survives_a_replug(self):
        with tempfile.TemporaryDirectory() as folder:
            state = os.path.join(folder, "key.state")
            ctap1 = self.ctap1("--profile", "u2f", "--state", state)
            registered = ctap1.register(os.urandom(32), self.APP)
            self.assertEqual(ctap1.authenticate(os.urandom(32), self.APP, registered.key_handle).counter, 1)
            self.key.stop()
            ctap1 = self.ctap1("--profile", "u2f", "--state", state)
            challenge = os.urandom(32)
            signed = ctap1.authenticate(challenge, self.APP, registered.key_handle)
            self.assertEqual(signed.counter, 2)
            signed.verify(self.APP, challenge, registered.public_key)

    def test_preview_key_shares_credentials_between_u2f_and_ctap2(self):
        ctap1 = self.ctap1("--profile", "2.1-pre")
        ctap2 = Ctap2(ctap1.device)
        registered = ctap1.register(os.urandom(32), self.APP)
        ctap1.authenticate(os.urandom(32), self.APP, registered.key_handle)
        # The U2F registration answers getAssertion for the RP ID whose hash it was made for.
        client_data_hash, found = assertion(
            ctap2, "example.com", allow=[{"type": "public-key", "id": registered.key_handle}])
        self.assertEqual(found.auth_data.counter, 2)
        found.verify(client_data_hash, CoseES256.from_ctap1(registered.public_key))
        # A CTAP2 credential made without rk signs over U2F, unless it needs user verification.
        for level, code in ((1, None), (3, 0x6A80)):
            made = make_credential(ctap2, "example.com", b"u", rk=False,
                                   extensions={"credProtect": level}).auth_data.credential_data
            call = (ctap1.authenticate, os.urandom(32), self.APP, made.credential_id)
            if code:
                self.assertApdu(code, *call)
            else:
                self.assertEqual(call[0](*call[1:]).counter, 1)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        VKEY = sys.argv.pop(1)
    if not VKEY:
        sys.exit("usage: independent_client.py KEYMOSS-VKEY [unittest options]")
    unittest.main(verbosity=2)
