#!/usr/bin/env bash
# Makes the test certificates the chat API tests use (run once; the files are kept in the
# repository): a certificate authority that only the tests trust, a server certificate for
# 127.0.0.1, ::1 and localhost, and one for another name. Valid for 100 years, so no test ever
# depends on the date. The authority's key is thrown away: nothing more can be signed with it.
set -euo pipefail
cd "$(dirname "$0")"
days=36500
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl ecparam -name prime256v1 -genkey -noout -out "$work/ca.key"
openssl req -x509 -new -key "$work/ca.key" -sha256 -days "$days" -subj "/CN=Korvane test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.pem
leaf() {  # name, subjectAltName
  openssl ecparam -name prime256v1 -genkey -noout -out "$work/$1.ec"
  openssl pkcs8 -topk8 -nocrypt -in "$work/$1.ec" -out "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$1" -out "$work/$1.csr"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$2" > "$work/$1.ext"
  openssl x509 -req -in "$work/$1.csr" -CA ca.pem -CAkey "$work/ca.key" -CAcreateserial -CAserial "$work/ca.srl" \
    -sha256 -days "$days" -extfile "$work/$1.ext" -out "$1.pem"
}
leaf localhost "IP:127.0.0.1,IP:::1,DNS:localhost"
leaf other "DNS:other.invalid"
