#!/usr/bin/env bash
# Signs the installer with Authenticode; osslsigncode appends the certificate
# table at the end of the file, behind the payload.
# Usage: sign_installer.sh OSSLSIGNCODE IN OUT CERT KEY
# The signing time is SOURCE_DATE_EPOCH when that is set, so that a signed
# build can be repeated byte for byte too (an RSA key signs deterministically).
set -eu
tool=$1 in=$2 out=$3 cert=$4 key=$5
for f in "$cert" "$key"; do
  [ -r "$f" ] || { echo "sign_installer: $f: no such file or not readable; give SIGN_CERT and SIGN_KEY as files" >&2; exit 1; }
done
args=(sign -certs "$cert" -key "$key" -n "Tovi Installer" -h sha256)
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then args+=(-time "$SOURCE_DATE_EPOCH"); fi
rm -f "$out" "$out.tmp"
if ! log=$("$tool" "${args[@]}" -in "$in" -out "$out.tmp" 2>&1); then
  printf '%s\n' "$log" >&2
  echo "sign_installer: $in: signing failed; SIGN_KEY ($key) must be the unencrypted private key of SIGN_CERT ($cert), in PEM or DER" >&2
  rm -f "$out.tmp"
  exit 1
fi
chmod --reference="$in" "$out.tmp"
mv "$out.tmp" "$out"
echo "sign_installer: $out signed with $cert"
