#!/bin/sh
# Makes the signed-installer fixtures in OUT_DIR, at test time:
#   unsigned.exe        a Windows program of more than 1,000,000 bytes (MinGW-w64)
#   trusted-ca.pem      the test CA that the tests trust
#   signed.exe          signed for PUBLISHER by a certificate of the test CA
#   other.exe           signed for another publisher by the test CA
#   untrusted.exe       signed for PUBLISHER by a CA nobody trusts
#   not-codesign.exe    signed for PUBLISHER by the test CA, certificate not for code signing
#   tampered.exe        signed.exe with one byte changed after signing
#   bad-signature.exe   signed.exe with one byte of the signer's signature changed
#   truncated.exe       signed.exe cut inside its headers
#   past-end.exe        signed.exe whose certificate table reaches past the end of the file
#   not-pe.bin          a text file
# usage: make_signed_fixtures.sh OUT_DIR PUBLISHER
set -eu
out=$1
publisher=$2
mkdir -p "$out"
cd "$out"

cat > big.c <<'C'
/* Filler that makes the program as large as a real installer. */
static const unsigned char filler[1100000] = {1};
int main(void) { return filler[0] - 1; }
C
x86_64-w64-mingw32-gcc -O0 -o unsigned.exe big.c

cat > openssl.cnf <<'CNF'
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[codesign]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

ca() {  # name subject
  openssl req -x509 -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 30 \
    -subj "/CN=$2" -config openssl.cnf -extensions ca 2>/dev/null
}
leaf() {  # name ca subject extensions
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$3" \
    -config openssl.cnf 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" \
    -out "$1.pem" -days 30 -extfile openssl.cnf -extensions "$4" 2>/dev/null
}
sign() {  # cert output
  osslsigncode sign -certs "$1.pem" -key "$1.key" -h sha256 -n "Tovalen test" \
    -in unsigned.exe -out "$2" >/dev/null
}

ca trusted-ca "Tovalen Test CA"
ca stray-ca "Stray Test CA"
leaf publisher trusted-ca "$publisher" codesign
leaf other trusted-ca "Other Publisher" codesign
leaf stray stray-ca "$publisher" codesign
leaf server trusted-ca "$publisher" server

sign publisher signed.exe
sign other other.exe
sign stray untrusted.exe
sign server not-codesign.exe

/usr/bin/python3 - <<'PY'
import struct
data = bytearray(open("signed.exe", "rb").read())
t = bytearray(data)
t[4096] ^= 0xFF
open("tampered.exe", "wb").write(t)
s = bytearray(data)
s[len(s) - 40] ^= 0xFF  # inside the RSA signature, which ends the PKCS#7 data
open("bad-signature.exe", "wb").write(s)
open("truncated.exe", "wb").write(data[:300])
e = struct.unpack_from("<I", data, 0x3C)[0]
opt = e + 24
dirs = 96 if struct.unpack_from("<H", data, opt)[0] == 0x10B else 112
entry = opt + dirs + 4 * 8
off, size = struct.unpack_from("<II", data, entry)
p = bytearray(data)
struct.pack_into("<I", p, entry + 4, size + 4096)
open("past-end.exe", "wb").write(p)
PY
printf 'this is not a program\n' > not-pe.bin
