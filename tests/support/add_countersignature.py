#!/usr/bin/python3
"""Adds Authenticode's own timestamp (a PKCS#9 countersignature) to a signed PE file.

usage: add_countersignature.py IN OUT TSA_CERT_PEM TSA_KEY_PEM UNIX_TIME [wrong]

The time-stamping authority's SignerInfo carries contentType, signingTime (UNIX_TIME) and
messageDigest (SHA-256 of the signer's signature value, or of other bytes with "wrong"), signed
with its key; its certificate joins the signature's certificates. Fixtures only.
"""
import datetime
import hashlib
import struct
import subprocess
import sys

OID_DATA = "1.2.840.113549.1.7.1"
OID_CONTENT_TYPE = "1.2.840.113549.1.9.3"
OID_MESSAGE_DIGEST = "1.2.840.113549.1.9.4"
OID_SIGNING_TIME = "1.2.840.113549.1.9.5"
OID_COUNTERSIGNATURE = "1.2.840.113549.1.9.6"
OID_SHA256 = "2.16.840.1.101.3.4.2.1"
OID_RSA = "1.2.840.113549.1.1.1"


def tlv(b, i):
    """(tag, start of value, end of value) of the DER element at i."""
    tag, n, j = b[i], b[i + 1], i + 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(b[j:j + k], "big")
        j += k
    return tag, j, j + n


def children(b, start, end):
    out, i = [], start
    while i < end:
        tag, vs, ve = tlv(b, i)
        out.append((tag, i, vs, ve))
        i = ve
    return out


def enc(tag, value):
    n = len(value)
    if n < 0x80:
        head = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + head + value


def oid(text):
    parts = [int(p) for p in text.split(".")]
    body = bytes([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        body += bytes(chunk)
    return enc(0x06, body)


def algorithm(text):
    return enc(0x30, oid(text) + b"\x05\x00")


def attribute(kind, value):
    return enc(0x30, oid(kind) + enc(0x31, value))


def main():
    src, dst, cert_pem, key_pem, when = sys.argv[1:6]
    wrong = len(sys.argv) > 6 and sys.argv[6] == "wrong"
    data = bytearray(open(src, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    opt = pe + 24
    dirs = 96 if struct.unpack_from("<H", data, opt)[0] == 0x10B else 112
    entry = opt + dirs + 4 * 8
    table, _ = struct.unpack_from("<II", data, entry)
    length = struct.unpack_from("<I", data, table)[0]
    p7 = bytes(data[table + 8:table + length])
    _, vs, ve = tlv(p7, 0)
    p7 = p7[:ve]  # without the padding

    cert = subprocess.run(["openssl", "x509", "-in", cert_pem, "-outform", "DER"],
                          check=True, capture_output=True).stdout
    _, cvs, cve = tlv(cert, 0)
    tbs = children(cert, cvs, cve)[0]
    fields = children(cert, tbs[2], tbs[3])
    if fields[0][0] == 0xA0:  # explicit version
        fields = fields[1:]
    serial = cert[fields[0][1]:fields[0][3]]
    issuer = cert[fields[2][1]:fields[2][3]]

    # ContentInfo { OID, [0] { SignedData } }
    info = children(p7, vs, ve)
    _, _, evs, eve = info[1]
    _, svs, sve = tlv(p7, evs)
    parts = children(p7, svs, sve)
    out_parts = []
    for tag, s, pvs, pve in parts:
        if tag == 0xA0:  # certificates
            out_parts.append(enc(0xA0, p7[pvs:pve] + cert))
        elif tag == 0x31 and (tag, s) == (parts[-1][0], parts[-1][1]):  # signerInfos
            signer = children(p7, pvs, pve)[0]
            fields = children(p7, signer[2], signer[3])
            enc_digest = next(p7[f[2]:f[3]] for f in fields if f[0] == 0x04)
            digested = enc_digest + (b"other" if wrong else b"")
            stamp = datetime.datetime.fromtimestamp(int(when), datetime.timezone.utc)
            attrs = (attribute(OID_CONTENT_TYPE, oid(OID_DATA)) +
                     attribute(OID_SIGNING_TIME, enc(0x17, stamp.strftime("%y%m%d%H%M%SZ").encode())) +
                     attribute(OID_MESSAGE_DIGEST, enc(0x04, hashlib.sha256(digested).digest())))
            signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key_pem],
                                       input=enc(0x31, attrs), check=True,
                                       capture_output=True).stdout
            counter = enc(0x30, enc(0x02, b"\x01") + enc(0x30, issuer + serial) +
                          algorithm(OID_SHA256) + enc(0xA0, attrs) + algorithm(OID_RSA) +
                          enc(0x04, signature))
            unsigned = enc(0xA1, attribute(OID_COUNTERSIGNATURE, counter))
            body = b"".join(p7[f[1]:f[3]] for f in fields) + unsigned
            out_parts.append(enc(0x31, enc(0x30, body)))
        else:
            out_parts.append(p7[s:pve])
    signed_data = enc(0x30, b"".join(out_parts))
    new_p7 = enc(0x30, p7[info[0][1]:info[0][3]] + enc(0xA0, signed_data))
    new_p7 += b"\0" * (-(8 + len(new_p7)) % 8)
    cert_entry = struct.pack("<IHH", 8 + len(new_p7), 0x200, 2) + new_p7
    out = data[:table] + cert_entry
    struct.pack_into("<I", out, entry + 4, len(cert_entry))
    open(dst, "wb").write(out)


main()
