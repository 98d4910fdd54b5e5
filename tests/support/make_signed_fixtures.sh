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
#   md5.exe, sha1.exe   signed for PUBLISHER by the test CA with a weak digest
#   sha512.exe          signed for PUBLISHER by the test CA with SHA-512
#   appended.exe        signed.exe with 4 KB of unsigned bytes inside its certificate table
#   expired.exe         signed 20 days ago by a PUBLISHER certificate that expired 10 days ago
#   timestamped.exe     the same, with an RFC 3161 timestamp from the test CA's authority
#   stamped-late.exe    the same, but stamped 5 days ago, after the certificate expired
#   stamped-stray.exe   the same as timestamped.exe, stamped by an authority nobody trusts
#   countersigned.exe   the same as timestamped.exe, with Authenticode's own countersignature
#   countersigned-other.exe   the same, the countersignature made over other bytes
#   unsigned.run        a script installer of more than 1,000,000 bytes
#   signed.run, other.run, untrusted.run, not-codesign.run   it with a detached CMS signature
#                       appended (installer/linux/sign_installer.sh), by the same certificates
#   sha1.run            signed for PUBLISHER with SHA-1
#   tampered.run        signed.run with one byte of the script changed after signing
#   truncated.run       signed.run cut short inside its signature
# usage: make_signed_fixtures.sh OUT_DIR PUBLISHER
set -eu
here=$(cd "$(dirname "$0")" && pwd)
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
[timestamp]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

# For certificates valid over chosen dates (openssl req and x509 start them now).
mkdir -p issued
: > index.txt
openssl rand -hex 8 > serial.txt
cat > dated.cnf <<'CNF'
[ca]
default_ca = dated
[dated]
database = index.txt
new_certs_dir = issued
serial = serial.txt
default_md = sha256
policy = any
unique_subject = no
email_in_dn = no
[any]
commonName = supplied
CNF
day() {  # offset in days, as openssl ca takes it
  date -u -d "$1 days" +%Y%m%d%H%M%SZ
}
unix_day() {
  date -u -d "$1 days" +%s
}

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

dated_ca() {  # name subject: valid from 60 days ago, so that old signatures can chain to it
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" \
    -config openssl.cnf 2>/dev/null
  openssl ca -batch -notext -config dated.cnf -selfsign -keyfile "$1.key" -in "$1.csr" \
    -out "$1.pem" -startdate "$(day -60)" -enddate "$(day 30)" -extfile openssl.cnf \
    -extensions ca 2>/dev/null
}
dated_leaf() {  # name ca subject extensions from-day to-day
  openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$3" \
    -config openssl.cnf 2>/dev/null
  openssl ca -batch -notext -config dated.cnf -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" \
    -out "$1.pem" -startdate "$(day "$5")" -enddate "$(day "$6")" -extfile openssl.cnf \
    -extensions "$4" 2>/dev/null
}
stamp() {  # output tsa day: the expired certificate's signature, stamped that day by tsa
  osslsigncode sign -certs expired.pem -key expired.key -h sha256 -n "Tovalen test" \
    -time "$(unix_day "$3")" -TSA-certs "$2.pem" -TSA-key "$2.key" -TSA-time "$(unix_day "$3")" \
    -in unsigned.exe -out "$1" >/dev/null
}

dated_ca trusted-ca "Tovalen Test CA"
dated_ca stray-ca "Stray Test CA"
leaf publisher trusted-ca "$publisher" codesign
leaf other trusted-ca "Other Publisher" codesign
leaf stray stray-ca "$publisher" codesign
leaf server trusted-ca "$publisher" server

dated_leaf expired trusted-ca "$publisher" codesign -40 -10
dated_leaf tsa trusted-ca "Tovalen Test Time Stamps" timestamp -40 30
dated_leaf stray-tsa stray-ca "Stray Time Stamps" timestamp -40 30

sign publisher signed.exe
sign other other.exe
sign stray untrusted.exe
sign server not-codesign.exe
for h in md5 sha1 sha512; do
  osslsigncode sign -certs publisher.pem -key publisher.key -h "$h" -n "Tovalen test" \
    -in unsigned.exe -out "$h.exe" >/dev/null
done
osslsigncode sign -certs expired.pem -key expired.key -h sha256 -n "Tovalen test" \
  -time "$(unix_day -20)" -in unsigned.exe -out expired.exe >/dev/null
stamp timestamped.exe tsa -20
stamp stamped-late.exe tsa -5
stamp stamped-stray.exe stray-tsa -20
/usr/bin/python3 "$here/add_countersignature.py" expired.exe countersigned.exe tsa.pem tsa.key \
  "$(unix_day -20)"
/usr/bin/python3 "$here/add_countersignature.py" expired.exe countersigned-other.exe tsa.pem \
  tsa.key "$(unix_day -20)" wrong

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
a = bytearray(data) + b"A" * 4096  # unsigned, inside the table and its one entry
struct.pack_into("<I", a, entry + 4, size + 4096)
struct.pack_into("<I", a, off, struct.unpack_from("<I", data, off)[0] + 4096)
open("appended.exe", "wb").write(a)
PY
printf 'this is not a program\n' > not-pe.bin

{
  printf '#!/bin/sh\n# A stand-in for the Linux installer: it notes that it ran, with what.\n'
  printf 'echo "$@" > "$(dirname "$0")/ran"\nexit 0\n#'
  head -c 1100000 /dev/zero | tr '\0' 'x'
  printf '\n'
} > unsigned.run
chmod 0755 unsigned.run
sign_run() {  # cert output
  "$here/../../installer/linux/sign_installer.sh" unsigned.run "$2" "$1.pem" "$1.key"
}
sign_run publisher signed.run
sign_run other other.run
sign_run stray untrusted.run
sign_run server not-codesign.run
openssl cms -sign -binary -md sha1 -nosmimecap -outform DER -in unsigned.run \
  -signer publisher.pem -inkey publisher.key -out sha1.sig
{
  cat unsigned.run sha1.sig
  printf '\n#TOVALEN-SIGNATURE %010d\n' "$(wc -c <sha1.sig)"
} > sha1.run
/usr/bin/python3 - <<'PY'
data = bytearray(open("signed.run", "rb").read())
t = bytearray(data)
t[200] ^= 0x01
open("tampered.run", "wb").write(t)
open("truncated.run", "wb").write(data[:len(data) - 200])
PY
