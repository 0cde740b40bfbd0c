#!/bin/sh
# Makes throwaway certificates for the TLS tests in the folder given as $1:
#   ca.pem                      test CA (the one tests add to the trust store)
#   ca2.pem                     a second CA that is never trusted
#   localhost.pem/.key          DNS name "localhost", signed by ca
#   other_ca.pem/.key           DNS name "localhost", signed by ca2
#   other_name.pem/.key         DNS name "other.invalid", signed by ca
# Nothing here is ever committed; the folder is a temporary one.
set -eu
cd "$1"

make_ca() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 -days 30 \
        -keyout "$1.key" -out "$1.pem" -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

make_server() {
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1.key" -out "$1.csr" -subj "/CN=$3" 2>/dev/null
    printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' "$3" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -sha256 -days 30 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}

make_ca ca "tnengine test CA"
make_ca ca2 "tnengine second test CA"
make_server localhost ca localhost
make_server other_ca ca2 localhost
make_server other_name ca other.invalid
