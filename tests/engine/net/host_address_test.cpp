// host_address_test.cpp: address literals (IPv4 against Python's
// ipaddress), IPv6 forms, path comparison and extension lists.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/net/host_address.h"
#include "engine/net/path_match.h"
#include "python_oracle.h"

namespace {

// Takes 4 bytes for IPv4 and 16 for any other kind, so kind must already be set by a successful
// parse.
std::string bytes_of(const HostAddress &a)
{
    return std::string((const char *)a.address, a.kind == 4 ? 4 : 16);
}

class HostLiterals : public EngineTest {};

TEST_F(HostLiterals, Ipv4AgreesWithPythonIpaddress)
{
    std::vector<std::string> texts = {
        "10.0.0.1", "0.0.0.0", "255.255.255.255", "10.0.0.256", "256.1.1.1", "10.0.0.1000",
        "010.0.0.1", "10.00.0.1", "1.2.3", "1.2.3.4.", ".1.2.3", "1..2.3", "1.2.3.4.5", "1234",
        "", ".", "...", "1.2.3.04", "192.168.001.1", "99999999999.1.1.1",
    };
    // The fixed seed produces the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(791);
    const char alphabet[] = "0123456789.";
    for (int i = 0; i < 3000; i++) {
        std::string s;
        if (i % 3 == 0) {  // four parts near the limits
            for (int k = 0; k < 4; k++) {
                if (k)
                    s += '.';
                // Parts run from 0 to 299, so 44 values in 300 are over the limit of 255. About
                // half of these texts are valid, since (256/300)^4 is roughly 0.53.
                s += std::to_string(rng() % 300);
            }
        } else {
            // The remainder by 11 picks one of the ten digits or the dot and leaves out the NUL
            // that ends the array.
            for (int n = rng() % 16; n > 0; n--)
                s += alphabet[rng() % 11];
        }
        texts.push_back(s);
    }
    std::vector<std::string> expected = Oracle_Run("ipv4", texts);
    // The loop below indexes expected by the position in texts, so a short answer list has to stop
    // the test here.
    ASSERT_EQ(texts.size(), expected.size()) << "python3 did not answer";
    for (size_t i = 0; i < texts.size(); i++) {
        HostAddress a;
        int r = Net_ParseHost(texts[i].data(), (int32_t)texts[i].size(), &a);
        if (expected[i] == "-") {
            EXPECT_EQ(0, r) << texts[i];
        } else {
            ASSERT_EQ(1, r) << texts[i];
            EXPECT_EQ(4, a.kind);
            EXPECT_EQ(expected[i], bytes_of(a)) << texts[i];
            // The test sets nothing in a beforehand, so the parser itself has to clear these three
            // fields.
            EXPECT_EQ(0, a.zero[0] | a.zero[1] | a.zero[2]);
        }
    }
}

// Every text the C library reads as an address (inet_aton, which its
// resolver applies to names too) is either a strict literal here or refused
// as a numeric name, so that no host name reaches an address unseen.
TEST_F(HostLiterals, NumericNamesAreNoHostNames)
{
    std::vector<std::string> texts = {
        "127.1", "2130706433", "0x7f.0.0.1", "0177.0.0.1", "0x7f000001", "127.0.1", "127.1.",
        "1.2.3.256", "a.example.123", "a.0x1f", "0x", "127.0.0.1", "example.com", "a1.example",
        "1a.example", "0x7g.1", "example.", "[::1]", "1.2.3.4.",
    };
    std::mt19937 rng(16);
    const char alphabet[] = "0123456789.xXaf";
    for (int i = 0; i < 3000; i++) {
        std::string s;
        for (int n = 1 + rng() % 14; n > 0; n--)
            s += alphabet[rng() % 15];
        texts.push_back(s);
    }
    std::vector<std::string> resolved = Oracle_Run("inet_aton", texts);
    ASSERT_EQ(texts.size(), resolved.size()) << "python3 did not answer";
    for (size_t i = 0; i < texts.size(); i++) {
        const std::string &t = texts[i];
        HostAddress a;
        int literal = Net_ParseHost(t.data(), (int32_t)t.size(), &a);
        int numeric = Net_IsNumericName(t.data(), (int32_t)t.size());
        EXPECT_FALSE(literal && numeric) << t;
        // The check runs one way. A name such as a.example.123 may be refused as numeric even if
        // inet_aton does not read it.
        if (resolved[i] != "-")
            EXPECT_TRUE(literal || numeric) << t << " reaches " << Oracle_Hex(resolved[i]);
    }
    // The last label decides: 0x7g.1 is numeric because it ends in 1, while 1.0x7g is not, as 0x7g
    // is no number. A trailing dot does not hide the label before it, as 127.1. shows.
    struct {
        const char *text;
        int numeric;
    } fixed[] = {
        {"127.1", 1}, {"2130706433", 1}, {"0x7f.0.0.1", 1}, {"0177.0.0.1", 1}, {"1.2.3.256", 1},
        {"a.example.123", 1}, {"127.1.", 1}, {"127.0.0.1", 0}, {"example.com", 0},
        {"a1.example", 0}, {"0x7g.1", 1}, {"1.0x7g", 0}, {"", 0}, {".", 0},
    };
    for (auto &f : fixed)
        EXPECT_EQ(f.numeric, Net_IsNumericName(f.text, (int32_t)strlen(f.text))) << f.text;
}

struct Ipv6Case {
    const char *text;
    const char *expected;  // hex of the 16 bytes, or null for no literal
};

TEST(HostLiteralForms, Ipv6)
{
    // Brackets are optional and hex digits may be in either case. In 2001:db8::8:800:200c:417a six
    // groups are written, so "::" stands for two groups of zeros.
    const Ipv6Case cases[] = {
        {"[::1]", "00000000000000000000000000000001"},
        {"::1", "00000000000000000000000000000001"},
        {"::", "00000000000000000000000000000000"},
        {"2001:db8::8:800:200c:417a", "20010db8000000000008080020 0c417a"},
        {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
        {"1::", "00010000000000000000000000000000"},
        {"FFFF:0:0:0:0:0:0:abcd", "ffff000000000000000000000000abcd"},
        {"1:2:3:4:5:6:7:8:9", "00010002000300040005000600070008"},  // text after the eighth group
        {"1:2:3", nullptr},            // too few groups without "::"
        {"1::2::3", nullptr},          // two gaps
        {"12345::1", nullptr},         // a group of five digits
        {"1:2:3:4:5:6:7:8g", nullptr},
        {"[]", nullptr},
        {"example.com", nullptr},
        {"::ffff:1.2.3.4", nullptr},   // embedded IPv4 is not taken
    };
    for (const Ipv6Case &c : cases) {
        HostAddress a;
        int r = Net_ParseHost(c.text, (int32_t)strlen(c.text), &a);
        if (!c.expected) {
            EXPECT_EQ(0, r) << c.text;
            continue;
        }
        ASSERT_EQ(1, r) << c.text;
        EXPECT_EQ(6, a.kind);
        // One expected string contains a space, which has to go before the comparison with the
        // plain hex of the result.
        std::string hex = c.expected;
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        EXPECT_EQ(hex, Oracle_Hex(bytes_of(a))) << c.text;
    }

    // Equality is judged on the parsed bytes, so the short and the fully written form of the same
    // address match until the last byte is changed.
    HostAddress a, b;
    ASSERT_EQ(1, Net_ParseHost("[::1]", 5, &a));
    ASSERT_EQ(1, Net_ParseIpv6("0:0:0:0:0:0:0:1", 15, &b));
    EXPECT_EQ(1, HostAddress_Equal(&a, &b));
    b.address[15] = 2;
    EXPECT_EQ(0, HostAddress_Equal(&a, &b));
    ASSERT_EQ(1, Net_ParseHost("10.0.0.1", 8, &a));
    ASSERT_EQ(1, Net_ParseHost("10.0.0.1", 8, &b));
    b.address[8] = 7;  // beyond an IPv4 address: not compared
    EXPECT_EQ(1, HostAddress_Equal(&a, &b));
}

// expected is 0 when both paths lie in the same directory, 1 when b lies deeper, 2 when a does,
// and 3 when neither contains the other.
struct PathCase {
    const char *a, *b;
    int expected;
};

TEST(PathMatch, Compare)
{
    // What follows the last slash counts as a file name: /a/b is level with /a/, but /a/b/c is one
    // directory deeper. /ab against /a gives 3, because a shared prefix must end at a slash.
    const PathCase cases[] = {
        {"/a/", "/a/", 0}, {"/a/b/c", "/a/", 2}, {"/a/b", "/a/", 0}, {"/a", "/a/", 3},
        {"/a/", "/a/b/c", 1}, {"/a/", "/a/b", 0}, {"/b/c", "/a/", 3}, {"/ab", "/a", 3},
        {"", "", 0}, {"", "/x", 1}, {"/x", "", 2}, {"/x", "/y", 3},
        {nullptr, nullptr, 0}, {nullptr, "/a", 3}, {"/a", nullptr, 3},
    };
    for (const PathCase &c : cases) {
        // strlen must not be given a null pointer, so a null path is passed with length 0. The
        // message below replaces null for the same reason.
        int32_t la = c.a ? (int32_t)strlen(c.a) : 0, lb = c.b ? (int32_t)strlen(c.b) : 0;
        EXPECT_EQ(c.expected, Path_Compare(c.a, la, c.b, lb)) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
    }
}

TEST(PathMatch, ExtensionInList)
{
    // Commas, spaces and tabs all separate entries. The text after the last dot is compared whole
    // and without regard to case, so a.b.gif matches GIF but x.zi does not match zip.
    const char *list = "jpg, GIF,png\tzip";
    EXPECT_EQ(1, FileName_ExtensionInList("photo.JPG", 9, list));
    EXPECT_EQ(1, FileName_ExtensionInList("a.b.gif", 7, list));
    EXPECT_EQ(1, FileName_ExtensionInList("x.zip", 5, list));
    EXPECT_EQ(0, FileName_ExtensionInList("x.zi", 4, list));
    EXPECT_EQ(0, FileName_ExtensionInList("x.jpgx", 6, list));
    // A name without a dot has no extension, even if the name itself is in the list.
    EXPECT_EQ(0, FileName_ExtensionInList("jpg", 3, list));
    EXPECT_EQ(0, FileName_ExtensionInList("x.", 2, list));
    EXPECT_EQ(1, FileName_ExtensionInList("anything", 8, ""));
    // A null list matches no name.
    EXPECT_EQ(0, FileName_ExtensionInList("x.jpg", 5, nullptr));
}

}  // namespace
