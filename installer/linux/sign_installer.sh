#!/bin/sh
# Signs Tovalen-Setup.run: appends a detached CMS signature (SHA-256) of the whole file made with
# the publisher's code-signing certificate, and the trailer line that says how long it is.
# usage: sign_installer.sh IN OUT CERT KEY [CHAIN]   (CHAIN: intermediate certificates to carry)
set -eu
in=$1
out=$2
cert=$3
key=$4
chain=${5:-}
sig=$(mktemp "${TMPDIR:-/tmp}/tovalen-signature.XXXXXX")
trap 'rm -f "$sig"' EXIT
openssl cms -sign -binary -md sha256 -nosmimecap -outform DER -in "$in" -signer "$cert" \
  -inkey "$key" ${chain:+-certfile "$chain"} -out "$sig"
{
  cat "$in" "$sig"
  printf '\n#TOVALEN-SIGNATURE %010d\n' "$(wc -c <"$sig")"
} >"$out.part"
chmod 0755 "$out.part"
mv -f "$out.part" "$out"
