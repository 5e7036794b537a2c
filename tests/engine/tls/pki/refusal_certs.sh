#!/bin/sh
# refusal_certs.sh DIR: the certificates of the certificate-refusal tests,
# made with the openssl command line in DIR. Three roots go to DIR/trust: a
# plain one, one self-signed over SHA-1 and one constrained to allowed.test.
# Each server certificate STEM has STEM.pem and STEM.key, and STEM.chain.pem
# (the intermediates the server sends, maybe empty).
set -e
cd "$1"
mkdir -p trust
quiet() { "$@" >/dev/null 2>&1; }

# root NAME DIGEST [EXTENSION]: a self-signed RSA 2048 CA.
root() {
    quiet openssl req -x509 "-$2" -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 \
        -subj "/CN=qv-$1" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        ${3:+-addext "$3"}
    cp "$1.pem" trust/
}

# issue NAME ISSUER BITS DIGEST CN EXTENSIONS: an RSA key of BITS and a
# certificate for it signed by ISSUER over DIGEST; EXTENSIONS are lines of
# an openssl extension file (printf %b).
issue() {
    quiet openssl req -newkey "rsa:$3" -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$5"
    printf '%b\n' "$6" > "$1.ext"
    quiet openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" -days 2 \
        "-$4" -extfile "$1.ext"
}

CA='basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign'
LEAF='basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment'

# inter NAME ISSUER BITS DIGEST [CONSTRAINT]: an intermediate CA.
inter() { issue "$1" "$2" "$3" "$4" "qv-$1" "$CA${5:+\\nnameConstraints=$5}"; }
# leaf NAME ISSUER BITS DIGEST CN [SAN]: a server certificate; its chain
# file holds ISSUER when ISSUER is an intermediate.
leaf() {
    issue "$1" "$2" "$3" "$4" "$5" "$LEAF${6:+\\nsubjectAltName=$6}"
    if [ -e "trust/$2.pem" ]; then : > "$1.chain.pem"; else cp "$2.pem" "$1.chain.pem"; fi
}

root root sha256
root sha1root sha1
root ncroot sha256 nameConstraints=permitted\;DNS:allowed.test

# Key sizes and signature digests.
leaf good root 2048 sha256 127.0.0.1 IP:127.0.0.1
leaf rsa1024 root 1024 sha256 127.0.0.1 IP:127.0.0.1
leaf rsa512 root 512 sha256 127.0.0.1 IP:127.0.0.1
inter weakinter root 1024 sha256
leaf underweak weakinter 2048 sha256 127.0.0.1 IP:127.0.0.1
leaf sha1leaf root 2048 sha1 127.0.0.1 IP:127.0.0.1
inter sha1inter root 2048 sha1
leaf undersha1 sha1inter 2048 sha256 127.0.0.1 IP:127.0.0.1
leaf sha1rooted sha1root 2048 sha256 127.0.0.1 IP:127.0.0.1

# Name constraints in intermediates and in a root.
inter ncdns root 2048 sha256 'permitted;DNS:localhost'
leaf dnsin ncdns 2048 sha256 localhost DNS:localhost
inter ncother root 2048 sha256 'permitted;DNS:allowed.test'
leaf dnsout ncother 2048 sha256 localhost DNS:localhost
leaf cnout ncother 2048 sha256 localhost
inter ncexcl root 2048 sha256 'excluded;DNS:localhost'
leaf dnsexcl ncexcl 2048 sha256 localhost DNS:localhost
inter nccrit root 2048 sha256 'critical,permitted;DNS:localhost'
leaf critin nccrit 2048 sha256 localhost DNS:localhost
inter ncip root 2048 sha256 'permitted;IP:127.0.0.0/255.0.0.0'
leaf ipin ncip 2048 sha256 127.0.0.1 IP:127.0.0.1
inter ncipother root 2048 sha256 'permitted;IP:10.0.0.0/255.0.0.0'
leaf ipout ncipother 2048 sha256 127.0.0.1 IP:127.0.0.1
inter ncipexcl root 2048 sha256 'excluded;IP:127.0.0.1/255.255.255.255'
leaf ipexcl ncipexcl 2048 sha256 127.0.0.1 IP:127.0.0.1
inter ncmail root 2048 sha256 'critical,permitted;email:.allowed.test'
leaf mailcrit ncmail 2048 sha256 localhost DNS:localhost
inter ncmailsoft root 2048 sha256 'permitted;email:.allowed.test'
leaf mailsoft ncmailsoft 2048 sha256 localhost DNS:localhost
leaf rootout ncroot 2048 sha256 localhost DNS:localhost
