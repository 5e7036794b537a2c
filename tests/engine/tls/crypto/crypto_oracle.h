// crypto_oracle.h: what the crypto tests share: hex text, the test-vector
// files of Debian's cryptography-vectors package, and running Debian's
// Python or openssl on given input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include "support/hex.h"
#include "support/command_output.h"
#include "support/python_runner.h"

namespace crypto_oracle {

inline const std::string VECTORS = "/usr/lib/python3/dist-packages/cryptography_vectors/";

inline std::string hex(const void *bytes, size_t n) { return HexOf(bytes, n); }
inline std::string hex(const std::string &s) { return hex(s.data(), s.size()); }

inline std::string unhex(const std::string &text)
{
    std::string out;
    for (size_t k = 0; k + 1 < text.size(); k += 2)
        out += (char)std::strtoul(text.substr(k, 2).c_str(), nullptr, 16);
    return out;
}

inline std::string random_bytes(std::mt19937 &rng, size_t n)
{
    std::string s(n, '\0');
    for (char &c : s)
        c = (char)(rng() & 255);
    return s;
}

// One record of a vector file: the "KEY = VALUE" lines between blank lines,
// with the last "[SECTION]" line seen before it.
struct Record {
    std::string section;
    std::map<std::string, std::string> fields;
    const std::string &operator[](const std::string &key) const
    {
        static const std::string none;
        auto it = fields.find(key);
        return it == fields.end() ? none : it->second;
    }
    bool has(const std::string &key) const { return fields.count(key) != 0; }
};

inline std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

inline std::vector<Record> read_vectors(const std::string &path)
{
    std::vector<Record> records;
    std::ifstream in(path);
    std::string line, section;
    Record current;
    auto flush = [&] {
        if (!current.fields.empty())
            records.push_back(current);
        current = Record();
    };
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty()) {
            flush();
        } else if (line[0] == '[') {
            flush();
            section = line;
        } else if (line[0] != '#') {
            size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            current.section = section;
            current.fields[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
        }
    }
    flush();
    return records;
}

// Runs a shell command with input on its standard input; returns its
// standard output.
inline std::string run(const std::string &command, const std::string &input = "")
{
    char path[] = "/tmp/crypto_oracle_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    FILE *f = fdopen(fd, "wb");
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    std::string full = command + " < " + path;
    std::string out = CommandOutput(full);
    std::remove(path);
    return out;
}

// Runs Python program text under Debian's Python (which sees the Debian
// packages) with input on its standard input and the given arguments; its
// standard output. The
// program's one interpreter runs every script (python_runner.h).
inline std::string python(const std::string &script, const std::string &input = "",
                          const std::vector<std::string> &args = {})
{
    PythonResult result = PythonRunCode(script, args, input);
    std::fwrite(result.err.data(), 1, result.err.size(), stderr);
    return result.out;
}

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace crypto_oracle
