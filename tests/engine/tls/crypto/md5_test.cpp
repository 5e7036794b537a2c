// md5_test.cpp: MD5 against RFC 1321's test suite and Python's hashlib,
// fed whole and in random pieces.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tls/crypto/md5.h"

namespace {

std::string hex(const uint8_t *digest)
{
    char out[2 * MD5_DIGEST_SIZE + 1];
    for (int k = 0; k < MD5_DIGEST_SIZE; k++)
        std::snprintf(out + 2 * k, 3, "%02x", digest[k]);
    return out;
}

std::string md5_hex(const std::string &text)
{
    uint8_t digest[MD5_DIGEST_SIZE];
    Md5_Compute(text.data(), (uint32_t)text.size(), digest);
    return hex(digest);
}

// Feeds the text in pieces cut at the given lengths (the rest in one piece).
std::string md5_pieces(const std::string &text, const std::vector<size_t> &cuts)
{
    Md5Context context;
    Md5_Init(&context);
    size_t at = 0;
    for (size_t n : cuts) {
        n = std::min(n, text.size() - at);
        Md5_Update(&context, text.data() + at, (uint32_t)n);
        at += n;
    }
    Md5_Update(&context, text.data() + at, (uint32_t)(text.size() - at));
    uint8_t digest[MD5_DIGEST_SIZE];
    Md5_Final(&context, digest);
    return hex(digest);
}

TEST(Md5, Rfc1321TestSuite)
{
    const std::pair<const char *, const char *> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
         "0",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &[text, digest] : suite) {
        EXPECT_EQ(digest, md5_hex(text)) << text;
        EXPECT_EQ(digest, md5_pieces(text, {1, 2, 3, 5, 7, 11})) << text;
    }
}

TEST(Md5, PiecesGiveTheSameDigest)
{
    std::string text(200, '\0');
    for (size_t k = 0; k < text.size(); k++)
        text[k] = (char)(k * 7 + 1);
    std::string whole = md5_hex(text);
    EXPECT_EQ(whole, md5_pieces(text, std::vector<size_t>(200, 1)));  // byte by byte
    EXPECT_EQ(whole, md5_pieces(text, {64, 64, 64}));                  // straight from the input
    EXPECT_EQ(whole, md5_pieces(text, {63, 1, 65, 0, 7}));             // across block edges
    // 1 byte 64 times and 64 bytes once.
    std::string block = text.substr(0, 64);
    EXPECT_EQ(md5_hex(block), md5_pieces(block, std::vector<size_t>(64, 1)));
}

TEST(Md5, FinalZeroesTheContext)
{
    Md5Context context;
    Md5_Init(&context);
    Md5_Update(&context, "secret", 6);
    Md5_Final(&context, nullptr);  // no output: only zeroes
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&context);
    for (size_t k = 0; k < sizeof context; k++)
        ASSERT_EQ(0, bytes[k]) << k;
    Md5_Init(&context);
    Md5_Update(&context, "abc", 3);
    uint8_t digest[MD5_DIGEST_SIZE];
    Md5_Final(&context, digest);
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", hex(digest));
    EXPECT_EQ(0u, context.state[0] | context.count_low);
}

// Lengths around every padding edge (55, 56, 63, 64 ... bytes) and random
// splits, against hashlib.
TEST(Md5, AgreesWithHashlib)
{
    std::mt19937 rng(1321);
    std::vector<std::string> inputs;
    for (size_t n : {55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4099})
        inputs.push_back(std::string(n, 'q'));
    for (int k = 0; k < 60; k++) {
        std::string s(rng() % 700, '\0');
        for (char &c : s)
            c = (char)(rng() & 255);
        inputs.push_back(s);
    }
    std::string script = "import sys,hashlib\n"
                         "for line in sys.stdin:\n"
                         "    print(hashlib.md5(bytes.fromhex(line.strip())).hexdigest())\n";
    char path[] = "/tmp/md5_oracle_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    FILE *in = fdopen(fd, "w");
    for (const std::string &s : inputs) {
        for (unsigned char c : s)
            std::fprintf(in, "%02x", c);
        std::fputc('\n', in);
    }
    std::fclose(in);
    std::string command = "/usr/bin/python3 -c '" + script + "' < " + path;
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::vector<std::string> answers;
    char line[64];
    while (std::fgets(line, sizeof line, pipe))
        answers.push_back(std::string(line, 32));
    pclose(pipe);
    std::remove(path);
    ASSERT_EQ(inputs.size(), answers.size()) << "python3 did not answer";
    for (size_t k = 0; k < inputs.size(); k++) {
        EXPECT_EQ(answers[k], md5_hex(inputs[k])) << k;
        EXPECT_EQ(answers[k], md5_pieces(inputs[k], {rng() % 80, rng() % 80, rng() % 200}))
            << k;
    }
}

}  // namespace

namespace {

// The length goes into the last block as a 64-bit count of bits: from
// 2^29 bytes on, its high word is not 0. A message of 2^29 + 3 zero bytes,
// fed a megabyte at a time, gets Python's digest; and the byte count
// carries from its low word into its high word.
TEST(Md5, LengthsBeyondTheLowWordOfTheBitCount)
{
    const uint32_t piece = 1 << 20, pieces = 512;
    std::string zeros(piece, '\0');
    Md5Context context;
    Md5_Init(&context);
    for (uint32_t k = 0; k < pieces; k++)
        Md5_Update(&context, zeros.data(), piece);
    Md5_Update(&context, zeros.data(), 3);
    uint8_t digest[MD5_DIGEST_SIZE];
    Md5_Final(&context, digest);
    std::string expected;
    if (FILE *p = popen("python3 -c 'import hashlib; print(hashlib.md5(bytes((1 << 29) + 3)).hexdigest())'", "r")) {
        char line[64] = {};
        if (fgets(line, sizeof line, p))
            expected.assign(line, 32);
        pclose(p);
    }
    EXPECT_EQ(expected, hex(digest));

    Md5_Init(&context);
    context.count_low = 0xFFFFFFF0u;
    Md5_Update(&context, zeros.data(), 32);
    EXPECT_EQ(0x10u, context.count_low);
    EXPECT_EQ(1u, context.count_high);
}

}  // namespace
