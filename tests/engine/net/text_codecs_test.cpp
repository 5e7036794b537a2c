// text_codecs_test.cpp: base64 against RFC 4648's vectors and Python's
// base64 module, quoted-printable against Python's quopri, and the edge
// cases of the one-line quoted-printable contract.
#include <random>
#include <string>
#include <vector>

#include "engine/net/text_codecs.h"
#include "python_oracle.h"

namespace {

std::string encode(const std::string &in, int32_t line = 0, const char *separator = nullptr)
{
    int32_t size = Base64_Encode(nullptr, in.data(), (int32_t)in.size(), line, separator);
    std::string out(size + 1, '\xAA');
    int32_t n = Base64_Encode(out.data(), in.data(), (int32_t)in.size(), line, separator);
    EXPECT_LE(n, size);
    EXPECT_EQ('\xAA', out[size]) << "wrote past the measured size";
    out.resize(n);
    return out;
}

std::string decode(const std::string &in, const char *separator = nullptr)
{
    int32_t size = Base64_Decode(in.data(), (int32_t)in.size(), nullptr, separator);
    std::string out(size + 1, '\xAA');
    int32_t n = Base64_Decode(in.data(), (int32_t)in.size(), out.data(), separator);
    EXPECT_EQ(size, n);
    EXPECT_EQ('\xAA', out[size]);
    out.resize(n);
    return out;
}

std::vector<std::string> random_strings(int count, uint32_t seed, bool texty)
{
    std::mt19937 rng(seed);
    const std::string text_bytes = "abc XYZ 0123 \t.=_-\n\n";
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        std::string s(rng() % 300, '\0');
        for (char &c : s) {
            c = texty && rng() % 4 ? text_bytes[rng() % text_bytes.size()] : (char)(rng() & 255);
            if (texty && c == '\r')
                c = 'r';  // text: line breaks are LF, so that CR LF can stand for them
        }
        out.push_back(s);
    }
    out.push_back("");
    out.push_back(std::string(57, 'x'));
    return out;
}

TEST(Base64, Rfc4648Vectors)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto &[plain, coded] : vectors) {
        EXPECT_EQ(coded, encode(plain)) << plain;
        EXPECT_EQ((int32_t)coded.size(), Base64_Encode(nullptr, plain.data(), (int32_t)plain.size(), 0, nullptr));
        EXPECT_EQ(plain, decode(coded)) << coded;
    }
}

TEST(Base64, LinesOfWholeGroups)
{
    std::string line57(57, 'q');
    std::string coded = encode(line57, 76, "\r\n");
    EXPECT_EQ(78u, coded.size());
    EXPECT_EQ("\r\n", coded.substr(76));
    EXPECT_EQ(78, Base64_Encode(nullptr, line57.data(), 57, 76, "\r\n"));
    // A line length that is no multiple of 4: lines of whole groups reach it or more.
    EXPECT_EQ("YWJj\nYWJj\nYQ==\n", encode("abcabca", 3, "\n"));
    EXPECT_EQ("YWJjYWJj\nYQ==\n", encode("abcabca", 6, "\n"));
    EXPECT_EQ("", encode("", 76, "\r\n"));
}

TEST(Base64, DecodingEdges)
{
    EXPECT_EQ("ab", decode("YWI"));
    EXPECT_EQ("abc", decode("YW\r\nJj", "\r\n"));
    EXPECT_EQ("abcabc", decode("YWJj\r\nYWJj\r\n", "\r\n"));
    EXPECT_EQ("ab", decode("YWI=YWJj"));  // ends after a group with "="
    // Bytes outside the alphabet take the value 255: "!" and "Y" give (24 * 4 + 255 / 16) & 255.
    EXPECT_EQ(std::string(1, (char)((24 * 4 + 15) & 255)), decode("Y!=="));

    int32_t n = -1;
    char out[16];
    EXPECT_EQ(10, Base64_DecodeLines("YWJj\r\nYQ==", 10, out, &n));
    EXPECT_EQ("abca", std::string(out, n));
    EXPECT_EQ(9, Base64_DecodeLines("YWJj\rYQ==", 9, out, &n));
    EXPECT_EQ("abca", std::string(out, n));

    // Escaped characters and the output limit.
    std::string escaped = "YW%4Aj%2bw%3D";  // "YWJj+w="
    EXPECT_EQ(4, Base64_DecodeEscaped(escaped.data(), (int32_t)escaped.size(), out, 16, nullptr));
    EXPECT_EQ(std::string("abc\xfb", 4), std::string(out, 4));
    EXPECT_EQ(2, Base64_DecodeEscaped(escaped.data(), (int32_t)escaped.size(), out, 2, nullptr));
    EXPECT_EQ(4, Base64_DecodeEscaped(escaped.data(), (int32_t)escaped.size(), nullptr, 16, nullptr));
}

class CodecOracle : public EngineTest {};  // the oracle writes into the host's temporary folder

TEST_F(CodecOracle, Base64AgreesWithPython)
{
    std::vector<std::string> inputs = random_strings(200, 4648, false);
    std::vector<std::string> plain = Oracle_Run("b64", inputs);
    std::vector<std::string> lines = Oracle_Run("b64lines", inputs);
    ASSERT_EQ(inputs.size(), plain.size()) << "python3 did not answer";
    ASSERT_EQ(inputs.size(), lines.size());
    for (size_t i = 0; i < inputs.size(); i++) {
        EXPECT_EQ(plain[i], encode(inputs[i])) << i;
        EXPECT_EQ(lines[i], encode(inputs[i], 76, "\n")) << i;
        EXPECT_EQ(inputs[i], decode(plain[i])) << i;
        std::vector<char> out(inputs[i].size() + 1);
        int32_t n = -1;
        EXPECT_EQ((int32_t)lines[i].size(), Base64_DecodeLines(lines[i].data(), (int32_t)lines[i].size(), out.data(), &n));
        EXPECT_EQ(inputs[i], std::string(out.data(), n)) << i;
    }
}

class Base64Append : public EngineTest {};

TEST_F(Base64Append, AppendsToAStringBeingBuilt)
{
    HandleString s = HStr_Create("Basic ", 6);
    ASSERT_NE(nullptr, s);
    StrBuf b;
    StrBuf_Begin(s, &b);
    EXPECT_EQ(1, Base64_AppendEncoded(s, &b, "user:pass", 9));
    EXPECT_EQ(1, Base64_AppendEncoded(s, &b, "", 0));
    StrBuf_End(s, &b);
    EXPECT_STREQ("Basic dXNlcjpwYXNz", (const char *)Heap_Lock(s));
    Heap_Unlock(s);
    Heap_FreeHandleAndBlock(s);
}

// ---- Quoted-printable ----

struct QpLine {
    std::string input;
    int32_t used;
    std::string output;
};

TEST(QuotedPrintable, OneLinePerCall)
{
    const QpLine cases[] = {
        {"a=3Db \r\nc", 8, "a=b\r\n"},          // trailing space dropped, CR LF written
        {"abc=\r\nd", 6, "abc"},                // soft line break
        {"a=3db \nc", 7, "a=b\n"},             // LF alone is a line break too
        {"abc=\nd", 5, "abc"},                  // soft break before LF
        {"x \t y\t\r\n", 8, "x \t y\r\n"},      // inner blanks kept, the last one dropped
        {"a\x01\x7f\xff\rb\r\n", 8, "ab\r\n"},  // controls, DEL, 8-bit bytes and a lone CR dropped
        {"=ZZ=4\r\n", 7, "=ZZ=4\r\n"},          // "=" that begins no escape stays
        {"no line break", 0, ""},
        {"", 0, ""},
    };
    for (const QpLine &c : cases) {
        char out[64];
        int32_t n = -1;
        EXPECT_EQ(c.used, QuotedPrintable_Decode(c.input.data(), (int32_t)c.input.size(), out, &n)) << c.input;
        EXPECT_EQ(c.output, std::string(out, n)) << c.input;
    }
    int32_t n = -1;
    EXPECT_EQ(0, QuotedPrintable_Decode("a\r\n", 3, nullptr, &n));
    EXPECT_EQ(0, n);
}

// Decodes a whole text line by line, as the callers do.
std::string qp_decode_all(const std::string &text)
{
    std::string out;
    std::vector<char> buffer(text.size() + 1);
    size_t at = 0;
    while (at < text.size()) {
        int32_t n = 0;
        int32_t used = QuotedPrintable_Decode(text.data() + at, (int32_t)(text.size() - at), buffer.data(), &n);
        if (used <= 0)
            break;
        EXPECT_LE(n, used);
        out.append(buffer.data(), n);
        at += used;
    }
    EXPECT_EQ(text.size(), at) << "undecoded rest";
    return out;
}

TEST_F(CodecOracle, QuotedPrintableAgreesWithPythonQuopri)
{
    std::vector<std::string> inputs = random_strings(200, 2045, true);
    std::vector<std::string> coded = Oracle_Run("qp", inputs);
    ASSERT_EQ(inputs.size(), coded.size()) << "python3 did not answer";
    for (size_t i = 0; i < inputs.size(); i++) {
        std::string text = coded[i];
        if (!text.empty() && text.back() != '\n')
            text += "=\n";  // the last line ends in a soft break
        EXPECT_EQ(inputs[i], qp_decode_all(text)) << i;

        // The same text with CR LF line ends gives the data with CR LF line ends.
        std::string crlf, expected;
        for (char c : text)
            crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        for (char c : inputs[i])
            expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_EQ(expected, qp_decode_all(crlf)) << i;
    }
}

}  // namespace
