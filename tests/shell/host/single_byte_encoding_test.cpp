// Text leaving the browser in a single-byte charset (a form's fields, an
// address's query) is written as Python's codecs write it: every BMP
// character the charset holds as its own byte, every other one as the
// browser's stand-in for it, or not at all. The conversion is the one form
// submission makes (StrBuf_AppendSubstituted from UTF-8) with the stand-ins
// the browser installs (SubstituteCharacter).
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/charset.h"
#include "engine/base/charset_substitute.h"
#include "engine/base/strings.h"
#include "shell/host/browser_host.h"
#include "support/command_output.h"
#include "support/shell_quote.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

struct Target {
    CharsetId id;
    const char *codec;   // Python's name
};

const Target kTargets[] = {
    {CHARSET_US_ASCII, "ascii"},          {CHARSET_ISO_8859_1, "latin-1"},
    {CHARSET_ISO_8859_15, "iso8859_15"},  {CHARSET_WINDOWS_1252, "cp1252"},
    {CHARSET_ISO_8859_4, "iso8859_4"},    {CHARSET_WINDOWS_1257, "cp1257"},
    {CHARSET_ISO_8859_2, "iso8859_2"},    {CHARSET_WINDOWS_1250, "cp1250"},
    {CHARSET_ISO_8859_5, "iso8859_5"},    {CHARSET_WINDOWS_1251, "cp1251"},
    {CHARSET_KOI8_R, "koi8_r"},           {CHARSET_ISO_8859_7, "iso8859_7"},
    {CHARSET_WINDOWS_1253, "cp1253"},     {CHARSET_ISO_8859_10, "iso8859_10"},
    {CHARSET_ISO_8859_3, "iso8859_3"},    {CHARSET_WINDOWS_874, "cp874"},
    {CHARSET_ISO_8859_9, "iso8859_9"},    {CHARSET_WINDOWS_1254, "cp1254"},
    {CHARSET_ISO_8859_6, "iso8859_6"},    {CHARSET_WINDOWS_1256, "cp1256"},
    {CHARSET_ISO_8859_8, "iso8859_8"},    {CHARSET_ISO_8859_8_I, "iso8859_8"},
    {CHARSET_WINDOWS_1255, "cp1255"},
};

std::string Utf8(uint32_t code)
{
    std::string s;
    if (code < 0x80) {
        s += (char)code;
    } else if (code < 0x800) {
        s += (char)(0xC0 | code >> 6);
        s += (char)(0x80 | (code & 0x3F));
    } else {
        s += (char)(0xE0 | code >> 12);
        s += (char)(0x80 | (code >> 6 & 0x3F));
        s += (char)(0x80 | (code & 0x3F));
    }
    return s;
}

std::string FromHex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

// Python's answers: codec -> code point -> bytes (absent: not encodable).
std::map<std::string, std::map<uint32_t, std::string>> PythonEncodings()
{
    std::string command = "/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/single_byte_oracle.py");
    for (const Target &t : kTargets)
        command += std::string(" ") + t.codec;
    int status = -1;
    std::istringstream lines(CommandOutput(command, &status));
    EXPECT_EQ(0, status);
    std::map<std::string, std::map<uint32_t, std::string>> out;
    std::string codec, code, bytes;
    while (lines >> codec >> code >> bytes)
        out[codec][(uint32_t)std::stoul(code, nullptr, 16)] = FromHex(bytes);
    return out;
}

// The browser's stand-in for a character, empty for none.
std::string StandIn(uint32_t code, CharsetId charset)
{
    const char *text = nullptr;
    int32_t length = 0;
    if (!SubstituteCharacter((int32_t)code, charset, &text, &length) || length <= 0)
        return "";
    return std::string(text, (size_t)length);
}

class SingleByteEncodingTest : public MovingHeapTest {
protected:
    void SetUp() override
    {
        MovingHeapTest::SetUp();
        HostSubstituteServices = HostSubstitutes{SubstituteCharacter};
    }
    void TearDown() override
    {
        HostSubstituteServices = HostSubstitutes{};
        MovingHeapTest::TearDown();
    }
};

TEST_F(SingleByteEncodingTest, EveryBmpCharacterAsPythonWritesItOrAsTheBrowsersStandIn)
{
    auto python = PythonEncodings();
    for (const Target &t : kTargets) {
        SCOPED_TRACE(t.codec);
        const std::map<uint32_t, std::string> &own = python[t.codec];
        // Every codec holds ASCII at least; fewer lines mean the oracle failed.
        ASSERT_GE(own.size(), 127u);
        // Each character converted alone, all into one string, as a form's
        // value is converted; the string's length after each marks its bytes.
        HandleString out = HStr_Create("", 0);
        ASSERT_TRUE(out);
        StrBuf buffer;
        StrBuf_Begin(out, &buffer);
        std::vector<std::pair<uint32_t, int32_t>> ends;
        bool appended = true;
        for (uint32_t code = 1; code <= 0xFFFF && appended; code++) {
            if (code >= 0xD800 && code <= 0xDFFF)
                continue;
            std::string text = Utf8(code);
            appended = StrBuf_AppendSubstituted(out, &buffer, text.data(), (int32_t)text.size(), t.id,
                                                CHARSET_UTF8) != 0;
            ends.push_back({code, buffer.length});
        }
        int32_t length = StrBuf_End(out, &buffer);
        ASSERT_TRUE(appended);
        std::string written((const char *)Heap_Lock(out), (size_t)length);
        Heap_Unlock(out);
        Heap_FreeHandleAndBlock(out);
        int32_t start = 0, wrong = 0;
        for (auto [code, end] : ends) {
            auto found = own.find(code);
            std::string expected = found != own.end() ? found->second : StandIn(code, t.id);
            std::string got = written.substr((size_t)start, (size_t)(end - start));
            start = end;
            if (got != expected && ++wrong <= 10)
                ADD_FAILURE() << "U+" << std::hex << code << ": " << testing::PrintToString(got)
                              << " instead of " << testing::PrintToString(expected)
                              << (found != own.end() ? "" : " (Python has no byte for it)");
        }
        EXPECT_EQ(0, wrong) << "characters written otherwise than Python writes them";
    }
}

}  // namespace
