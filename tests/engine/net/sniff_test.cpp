// Tests of the content sniffers: markup cases, magic numbers on real files
// (tests/data/sniff/, made by make_samples.py there) cross-checked with
// file(1), the byte counts below which no answer is given, and the choice
// between a declared type and the sniffed ones.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/net/media_type.h"
#include "engine/net/sniff.h"
#include "support/command_output.h"
#include "support/test_paths.h"

namespace {

const std::string kSamples = TestPaths_Source() + "/tests/data/sniff/";

int32_t Markup(const std::string &text)
{
    return Sniff_Markup((const uint8_t *)text.data(), (int32_t)text.size());
}

int32_t Magic(const std::string &bytes)
{
    return Sniff_Magic((const uint8_t *)bytes.data(), (int32_t)bytes.size());
}

int32_t Choose(const std::string &bytes, uint32_t mode, int32_t declared)
{
    return Sniff_ChooseType((const uint8_t *)bytes.data(), (int32_t)bytes.size(), mode, declared);
}

std::string ReadSample(const std::string &name)
{
    std::ifstream in(kSamples + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// file(1)'s media type of a sample, or "" when file is not installed.
std::string FileMediaType(const std::string &name)
{
    std::string command = "file -b --mime-type '" + kSamples + name + "' 2>/dev/null";
    int status;
    std::string out = CommandLine(command, &status);
    return status == 0 ? out : "";
}

const std::string kPng("\x89PNG\r\n\x1a\n", 8);

TEST(SniffMarkupTest, Cases)
{
    struct Case {
        const char *text;
        int32_t type;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">", 11},
        {"<html><body>", 10},
        {" \r\n\t<HTML>", 10},
        {"<body onload=x>", 10},
        {"<htmlish>", 10},                                   // names are tested by prefix
        {"<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\"><svg>", -1},
        {"<?xml version='1.0'?>\n<!DOCTYPE svg PUBLIC \"x\">", 13},
        {"<?xml version='1.0'?><!DOCTYPE html>", 11},
        {"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\">", 10},
        {"<!DOCTYPE\r\nwml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\">", 37},
        {"<!-- note --><?pi x?></x><wml>", 37},
        {"<p>hello</p>", -2},                                // no deciding tag yet
        {"<!doctype html><html>", 10},                       // the lower-case keyword is passed over
        {"<!doctype svg><svg>", -2},
        {"<?xml?><html>", 10},                               // no blank after "<?xml"
        {"<?xml version='1.0'?><rss>", -2},
        {"</html>", -2},
        {"", -2},
        {"  \n ", -2},
        {"<", -2},
        {"<!DOCTYPE ", -2},                                  // the name has not arrived
        {"<!DOCTYPE ht", -2},
        {"<!DOCTYPE x>", -1},
        {"text without tags", -2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.type, Markup(c.text)) << c.text;
}

// The signature rules on short byte strings: counts, order and the bytes
// the rules look at beyond the prefix.
TEST(SniffMagicTest, ByteRules)
{
    std::string pad(16, 'x');
    struct Case {
        std::string bytes;
        int32_t type;
    } cases[] = {
        {kPng, -2},                                          // 8 bytes: too few, whatever they are
        {std::string("GIF89a\1\0\1", 9), 15},
        {kPng + "IHDR", 18},
        {std::string("BM") + "1234567", 19},
        {std::string("\xff\xd8\xff\xe0", 4) + pad, 16},
        {std::string("\xff\xd8\xff\xdb", 4) + pad, 16},
        {std::string("\xff\xd8\xff\xbf", 4) + pad, -1},      // fourth byte below 0xC0
        {std::string("\xff\xd8\xff\xbf", 4) + "12345", -2},
        {std::string("\0\0\1\xba", 4) + pad, 56},
        {std::string("\0\0\1\xb3", 4) + pad, 56},
        {std::string("\0\0\1\0", 4) + pad, 84},
        {std::string("\0\0\1\xb5", 4) + pad, -1},
        {std::string("\x8aMNG\r\n\x1a\n", 8) + "x", 20},
        {"/* XPM */", 85},
        {"FWS\x06" + pad, 47},
        {".RMF" + pad, 50},
        {"%PDF-1.4\n", 46},
        {std::string("PK\3\4") + pad, 67},
        {std::string("\x1f\x8b\x08", 3) + pad, 65},
        {std::string("\0\0\0\x14" "ftypqt  ", 12), -2},      // the atom test needs 16 bytes
        {std::string("\0\0\0\x14" "ftypqt  \0\0\0\0", 16), 69},
        {std::string("\0\0\0\x14" "ftypisom\0\0\0\0", 16), -1},
        {std::string("\0\0\0\x08" "moov\0\0\0\0\0\0\0\0", 16), 69},
        {std::string("\0\0\0\x08" "wide\0\0\0\0\0\0\0\0", 16), 69},
        {std::string("\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c", 16), 75},
        {"plain text, nothing else", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.type, Magic(c.bytes)) << c.bytes.size() << " bytes";
}

// Real files of each format. Where file(1) agrees with our name for the
// type, the test checks that it does; where its answer differs, the answer
// it gave when this list was made is recorded, so that the list stays true.
TEST(SniffMagicTest, SampleFilesAgainstFile)
{
    struct Sample {
        const char *name;
        int32_t type;
        const char *file_differs;   // file(1)'s differing answer, null when it agrees
    } samples[] = {
        {"gif87a.gif", 15, nullptr},
        {"gif89a.gif", 15, nullptr},
        {"image.png", 18, nullptr},
        {"jfif.jpg", 16, nullptr},
        {"exif.jpg", 16, nullptr},
        {"image.bmp", 19, nullptr},
        {"icon.ico", 84, "image/vnd.microsoft.icon"},
        {"text.gz", 65, "application/gzip"},
        {"archive.zip", 67, nullptr},
        {"document.pdf", 46, nullptr},
        {"dot.xpm", 85, nullptr},
        {"movie.mov", 69, nullptr},
        {"movie.mp4", -1, "video/mp4"},           // an ISO brand other than "qt  "
        {"header.asf", 75, nullptr},
        {"page.html", -1, "text/html"},           // markup is the other sniffer's
    };
    bool have_file = !FileMediaType("image.png").empty();
    for (const Sample &s : samples) {
        std::string bytes = ReadSample(s.name);
        ASSERT_GE(bytes.size(), 16u) << s.name;
        EXPECT_EQ(s.type, Magic(bytes)) << s.name;
        if (!have_file)
            continue;
        std::string theirs = FileMediaType(s.name);
        if (s.file_differs)
            EXPECT_EQ(s.file_differs, theirs) << s.name;
        else
            EXPECT_EQ(MediaTypes_BuiltinName(s.type), theirs) << s.name;
    }
    if (!have_file)
        GTEST_SKIP() << "file(1) is not installed; the signatures were checked alone";
}

TEST(SniffChooseTest, DeclaredAgainstSniffed)
{
    std::string png = ReadSample("image.png");
    std::string gif = ReadSample("gif89a.gif");
    std::string text = "just some plain words here";
    struct Case {
        std::string bytes;
        uint32_t mode;
        int32_t declared, type;
    } cases[] = {
        {png, 0, 15, 18},                 // declared image/gif, body a PNG
        {gif, 0, 16, 15},
        {text, 0, 16, 16},                // no signature: the declared image type stays
        {png.substr(0, 5), 0, 15, 15},    // too few bytes: stays
        {png, 0, 12, 12},                 // text/plain stays
        {png, 0, 64, 64},                 // not an image type: stays
        {png, 0, 20001, 20001},           // registered types stay
        {"<html><p>", 0, -1, 10},         // undeclared: markup first
        {"<!DOCTYPE svg>", 0, -1, -1},    // markup decided "none"
        {png, 0, -1, 18},                 // markup undecided, then magic numbers
        {"<p>hi</p>", 0, -1, -1},         // both undecided
        {"<p>", 0, -1, -1},
        {png, 0x20, 64, 18},              // magic numbers only
        {text, 0x20, 64, -1},
        {"<html>", 0x20, 64, 64},         // too few bytes: the declared type
        {"<html><body>hi", 0x20, -1, -1},
        {"<html>", 0x60, -1, 10},         // both bits: not magic-only
        {"<html>", 0x40, -1, 10},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.type, Choose(c.bytes, c.mode, c.declared))
            << c.declared << " mode " << c.mode << " " << c.bytes.size() << " bytes";
}

}  // namespace
