// pkcs12_fixtures.h: keys, a chain of three certificates and PKCS #12 and
// PKCS #7 files made at run time with openssl, for the ASN.1 and PKCS #12
// tests. Nothing with a key is kept in the tree.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "../crypto/crypto_oracle.h"

namespace pkcs12_fixtures {

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline int sh(const std::string &command) { return std::system(("(" + command + ") >/dev/null 2>&1").c_str()); }

// A folder with root.pem, ca.pem (issued by root), leaf.pem and leaf.key
// (issued by ca), chain.pem (leaf, ca, root) and other.key (a key no
// certificate matches).
struct Chain {
    std::string dir;

    bool make()
    {
        char pattern[] = "/tmp/qv_pkcs12_XXXXXX";
        if (!mkdtemp(pattern))
            return false;
        dir = pattern;
        std::string d = dir;
        write_file(d + "/ca.ext", "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
        write_file(d + "/leaf.ext", "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n");
        const std::string req = "openssl req -new -sha256 -nodes -newkey rsa:2048 ";
        return sh("cd " + d + " && " + req + "-keyout root.key -subj '/CN=Root R1/O=QV Test' -x509 -days 3650 -out root.pem"
                  " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign") == 0 &&
               sh("cd " + d + " && " + req + "-keyout ca.key -subj '/CN=Issuing CA/O=QV Test' -out ca.csr && "
                  "openssl x509 -req -in ca.csr -CA root.pem -CAkey root.key -set_serial 2 -days 3000 -sha256 "
                  "-extfile ca.ext -out ca.pem") == 0 &&
               sh("cd " + d + " && " + req + "-keyout leaf.key -subj '/CN=Test User/O=QV Test' -out leaf.csr && "
                  "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 3 -days 2000 -sha256 "
                  "-extfile leaf.ext -out leaf.pem") == 0 &&
               sh("cd " + d + " && openssl genrsa -out other.key 2048") == 0 &&
               sh("cd " + d + " && cat leaf.pem ca.pem root.pem > chain.pem && cat ca.pem root.pem > issuers.pem") == 0;
    }

    void remove() const
    {
        if (!dir.empty())
            sh("rm -rf " + dir);
    }

    // openssl pkcs12 -export of the leaf, its key and the issuers with
    // extra options; the file's bytes ("" on failure).
    std::string export_p12(const std::string &name, const std::string &options, const std::string &password) const
    {
        std::string out = dir + "/" + name;
        // Passwords here never hold a single quote.
        if (sh("cd " + dir + " && openssl pkcs12 -export -in leaf.pem -inkey leaf.key -certfile issuers.pem "
               "-passout 'pass:" + password + "' " + options + " -out " + out) != 0)
            return "";
        return read_file(out);
    }

    std::string path(const std::string &name) const { return dir + "/" + name; }
};

}  // namespace pkcs12_fixtures
