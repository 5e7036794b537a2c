// pem_test.cpp: certificate blocks read out of PEM text: certificates made
// by openssl in their PEM and DER forms, a table of lax and broken texts,
// and texts cut at every length or with bytes changed read under ASan from
// buffers of exactly their size.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tls/pki/pem.h"

#include "../crypto/crypto_oracle.h"

using namespace crypto_oracle;

namespace {

struct Made {
    std::string pem;   // as openssl writes it
    std::string der;
};

// Two certificates made by openssl, each in PEM and DER.
const std::vector<Made> &made()
{
    static std::vector<Made> certs;
    if (!certs.empty())
        return certs;
    char pattern[] = "/tmp/pem_test_XXXXXX";
    std::string dir = mkdtemp(pattern);
    for (const char *cn : {"PEM one", "PEM two"}) {
        std::string pem = dir + "/c.pem";
        run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir + "/k.pem -subj '/CN=" + cn +
            "' -days 2 -out " + pem + " 2>/dev/null");
        Made m;
        m.pem = run("cat " + pem);
        m.der = run("openssl x509 -in " + pem + " -outform DER");
        certs.push_back(m);
    }
    run("rm -rf " + dir);
    return certs;
}

// The base64 lines of a PEM block (between its marker lines).
std::string body_of(const std::string &pem)
{
    size_t a = pem.find('\n') + 1, b = pem.find("-----END");
    return pem.substr(a, b - a);
}

std::string replace_all(std::string s, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// Every result of reading text to its end, and the DER of each success.
// The text sits in a block of exactly its size; the output in one of
// exactly the capacity, so that a read or write past either shows.
std::vector<int32_t> read_all(const std::string &text, std::vector<std::string> *ders = nullptr,
                              int32_t capacity = 8192)
{
    std::vector<uint8_t> in(text.begin(), text.end());
    std::vector<uint8_t> out((size_t)capacity);
    std::vector<int32_t> results;
    int64_t offset = 0, length = (int64_t)in.size();
    for (int guard = 0; guard < 1000; guard++) {
        int64_t before = offset;
        int32_t r = Pem_NextCertificate(in.data(), length, &offset, out.data(), capacity);
        EXPECT_LE(offset, length);
        if (r == PEM_NONE_LEFT) {
            EXPECT_EQ(offset, length);
            break;
        }
        EXPECT_GT(offset, before) << "no progress";
        results.push_back(r);
        if (r > 0 && ders)
            ders->push_back(std::string((const char *)out.data(), (size_t)r));
    }
    return results;
}

TEST(Pem, ReadsWhatOpensslWrote)
{
    const auto &c = made();
    ASSERT_EQ(2u, c.size());
    ASSERT_GT(c[0].der.size(), 100u);
    std::vector<std::string> ders;
    EXPECT_EQ((std::vector<int32_t>{(int32_t)c[0].der.size(), (int32_t)c[1].der.size()}),
              read_all(c[0].pem + c[1].pem, &ders));
    ASSERT_EQ(2u, ders.size());
    EXPECT_EQ(c[0].der, ders[0]);
    EXPECT_EQ(c[1].der, ders[1]);
}

// Each text, with what a read to its end gives: "D" a certificate equal to
// the first one's DER, "M" malformed, "L" too long.
TEST(Pem, LaxAndBrokenTexts)
{
    const auto &c = made();
    ASSERT_EQ(2u, c.size());
    const std::string pem = c[0].pem, body = body_of(pem);
    const std::string one_line = replace_all(body, "\n", "");
    const std::string begin = "-----BEGIN CERTIFICATE-----\n", end = "-----END CERTIFICATE-----\n";
    std::string bad_char = body;
    bad_char[10] = '*';
    std::string cut_quad = one_line.substr(0, one_line.size() - 1);   // one character short
    std::string pad_inside = one_line.substr(0, 8) + "==" + one_line.substr(10);
    struct Case {
        const char *name;
        std::string text;
        std::string expect;
    } cases[] = {
        {"plain", pem, "D"},
        {"CRLF lines", replace_all(pem, "\n", "\r\n"), "D"},
        {"one base64 line", begin + one_line + "\n" + end, "D"},
        {"spaces and tabs inside", begin + replace_all(body, "\n", " \t \n  ") + end, "D"},
        {"no line break before END", begin + one_line + end, "D"},
        {"text around", "Subject: one\nnotes -----\n" + pem + "trailing text\n", "D"},
        {"two with junk between", pem + "junk\n\n-- --- ----\n" + pem, "DD"},
        {"other blocks skipped", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n" + pem +
                                     "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n", "D"},
        {"trusted certificate skipped", replace_all(pem, " CERTIFICATE", " TRUSTED CERTIFICATE"), ""},
        {"older label", replace_all(pem, " CERTIFICATE", " X509 CERTIFICATE"), "D"},
        {"no END, then a good block", begin + body + pem, "MD"},
        {"no END at the end", pem + begin + body, "DM"},
        {"END of another label", begin + body + "-----END X509 CRL-----\n" + pem, "MD"},
        {"bad character", begin + bad_char + end + pem, "MD"},
        {"short quad", begin + cut_quad + "\n" + end, "M"},
        {"pad inside", begin + pad_inside + "\n" + end, "M"},
        {"three pads", begin + one_line.substr(0, 4) + "A===\n" + end, "M"},
        {"empty body", begin + end + pem, "MD"},
        {"BEGIN line not closed", "-----BEGIN CERTIFICATE\n" + body + end, ""},
        {"BEGIN of no label on its line", "-----BEGIN \n-----\n" + pem, "D"},
        {"dashes in the body", begin + body.substr(0, 20) + "-----" + body.substr(20) + end + pem, "MD"},
        {"nothing", "", ""},
        {"no block", "just text\n-----END CERTIFICATE-----\n", ""},
    };
    for (const Case &k : cases) {
        std::vector<std::string> ders;
        std::vector<int32_t> results = read_all(k.text, &ders);
        std::string got;
        for (int32_t r : results)
            got += r > 0 ? "D" : r == PEM_MALFORMED ? "M" : r == PEM_TOO_LONG ? "L" : "?";
        EXPECT_EQ(k.expect, got) << k.name;
        for (const std::string &d : ders)
            EXPECT_TRUE(c[0].der == d) << k.name;
    }
}

TEST(Pem, OutputCapacity)
{
    const auto &c = made();
    ASSERT_EQ(2u, c.size());
    int32_t n = (int32_t)c[0].der.size();
    struct {
        int32_t capacity;
        int32_t expect;
    } cases[] = {{n, n}, {n - 1, PEM_TOO_LONG}, {1, PEM_TOO_LONG}, {0, PEM_TOO_LONG}};
    for (const auto &k : cases) {
        std::vector<std::string> ders;
        // The too-long block is skipped; the next one is still read.
        std::vector<int32_t> got = read_all(c[0].pem + c[0].pem, &ders, k.capacity);
        EXPECT_EQ((std::vector<int32_t>{k.expect, k.expect}), got) << k.capacity;
    }
    // A null output or a negative capacity holds nothing.
    std::string text = c[0].pem;
    int64_t offset = 0;
    EXPECT_EQ(PEM_TOO_LONG, Pem_NextCertificate((const uint8_t *)text.data(), (int64_t)text.size(), &offset,
                                                nullptr, 4096));
    offset = 0;
    uint8_t one[1];
    EXPECT_EQ(PEM_TOO_LONG, Pem_NextCertificate((const uint8_t *)text.data(), (int64_t)text.size(), &offset,
                                                one, -5));
}

TEST(Pem, OffsetsOutsideTheText)
{
    const auto &c = made();
    ASSERT_EQ(2u, c.size());
    const std::string &text = c[0].pem;
    const uint8_t *t = (const uint8_t *)text.data();
    int64_t n = (int64_t)text.size();
    uint8_t out[4096];
    int64_t offset = n + 10;
    EXPECT_EQ(PEM_NONE_LEFT, Pem_NextCertificate(t, n, &offset, out, sizeof out));
    EXPECT_EQ(n, offset);
    offset = -1;
    EXPECT_EQ(PEM_NONE_LEFT, Pem_NextCertificate(t, n, &offset, out, sizeof out));
    EXPECT_EQ(PEM_NONE_LEFT, Pem_NextCertificate(t, n, nullptr, out, sizeof out));
    offset = 0;
    EXPECT_EQ(PEM_NONE_LEFT, Pem_NextCertificate(nullptr, n, &offset, out, sizeof out));
    offset = 0;
    EXPECT_EQ(PEM_NONE_LEFT, Pem_NextCertificate(t, -3, &offset, out, sizeof out));
    // An offset inside the first block reads the next one.
    std::string two = c[0].pem + c[1].pem;
    offset = 5;
    int32_t r = Pem_NextCertificate((const uint8_t *)two.data(), (int64_t)two.size(), &offset, out, sizeof out);
    EXPECT_EQ((int32_t)c[1].der.size(), r);
}

// Cut at every length, a text gives the whole blocks before the cut and at
// most one malformed one; nothing is read past the cut.
TEST(Pem, CutAtEveryLength)
{
    const auto &c = made();
    ASSERT_EQ(2u, c.size());
    std::string text = "lead\n" + c[0].pem + "between\n" + replace_all(c[1].pem, "\n", "\r\n") + "tail";
    size_t end0 = text.find("-----END CERTIFICATE-----") + 25;
    size_t end1 = text.rfind("-----END CERTIFICATE-----") + 25;
    for (size_t cut = 0; cut <= text.size(); cut++) {
        std::vector<std::string> ders;
        std::vector<int32_t> got = read_all(text.substr(0, cut), &ders);
        size_t whole = (cut >= end0) + (cut >= end1);
        ASSERT_EQ(whole, ders.size()) << cut;
        for (size_t k = 0; k < whole; k++)
            EXPECT_TRUE(c[k].der == ders[k]) << cut;
        EXPECT_LE(got.size(), whole + 1) << cut;
    }
}

// Every byte changed in three ways: each read ends, stays inside the text,
// and whatever decodes is one of the two certificates or another byte
// string of the changed base64 (never more than capacity).
TEST(Pem, ChangedBytes)
{
    const auto &c = made();
    ASSERT_EQ(2u, c.size());
    std::string text = c[0].pem + "x\n" + c[1].pem;
    for (size_t at = 0; at < text.size(); at++) {
        for (char to : {(char)(text[at] ^ 0x01), '-', '\0'}) {
            std::string changed = text;
            changed[at] = to;
            std::vector<std::string> ders;
            std::vector<int32_t> got = read_all(changed, &ders, 2048);
            ASSERT_LE(got.size(), 4u) << at;
            for (int32_t r : got)
                ASSERT_TRUE(r == PEM_MALFORMED || r == PEM_TOO_LONG || (r > 0 && r <= 2048)) << at;
        }
    }
}

}  // namespace
