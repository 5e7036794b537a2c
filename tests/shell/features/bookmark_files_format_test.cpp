// bookmark_files_format_test.cpp: the code page 932 reading and writing of
// shortcut files against glibc's iconv, every one- and two-byte code.
#include "shell/features/bookmark_files_format.h"

#include <iconv.h>

#include <gtest/gtest.h>

#include <string>

#include "engine/base/charset_jp.h"

namespace {

// iconv's reading of the bytes as UTF-16, or "(none)" when it refuses them.
QString IconvCp932(const QByteArray &bytes)
{
    iconv_t cd = iconv_open("UTF-16LE", "CP932");
    if (cd == (iconv_t)-1)
        return QStringLiteral("(no converter)");
    char out[16];
    char *in = const_cast<char *>(bytes.constData()), *o = out;
    size_t in_left = (size_t)bytes.size(), out_left = sizeof out;
    const size_t r = iconv(cd, &in, &in_left, &o, &out_left);
    iconv_close(cd);
    if (r == (size_t)-1 || in_left)
        return QStringLiteral("(none)");
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(out), (o - out) / 2);
}

// Every code iconv reads, the decoder reads the same, whichever way the
// engine's wave dash switch stands; and a character the encoder keeps in
// the code page reads back as itself.
TEST(BookmarkFilesFormat, Cp932AgreesWithIconv)
{
    for (bool tilde : {false, true}) {
        Sjis_SetWaveDashAsFullwidthTilde(tilde);
        int compared = 0;
        for (int lead = 0; lead < 256; lead++) {
            for (int trail = -1; trail < 256; trail++) {
                QByteArray bytes(1, (char)lead);
                if (trail >= 0)
                    bytes.append((char)trail);
                const QString theirs = IconvCp932(bytes);
                if (theirs.startsWith(u'(') || (trail >= 0 && theirs.size() != 1))
                    continue;
                compared++;
                const QString mine = BookmarkFiles_DecodeCp932(bytes.constData(), bytes.size());
                ASSERT_EQ(theirs, mine) << std::hex << lead << " " << trail;
                const QByteArray written = BookmarkFiles_EncodeUrl(mine);
                if (!written.contains('%'))
                    EXPECT_EQ(mine, BookmarkFiles_DecodeCp932(written.constData(), written.size()))
                        << std::hex << lead << " " << trail;
            }
        }
        EXPECT_GT(compared, 9000);
    }
    Sjis_SetWaveDashAsFullwidthTilde(false);
}

// What the code page cannot hold is written as percent-encoded UTF-8.
TEST(BookmarkFilesFormat, EncodeUrl)
{
    struct Case {
        QString url;
        QByteArray bytes;
    } cases[] = {
        {QStringLiteral("http://a/b?c=d#e"), "http://a/b?c=d#e"},
        {QStringLiteral("\x65e5\x672c"), "\x93\xfa\x96\x7b"},
        {QStringLiteral("\xff5e\x301c"), "\x81\x60%E3%80%9C"},
        {QStringLiteral("\xe9\xa5\\~"), "%C3%A9%C2%A5\\~"},
        {QStringLiteral("a\tb\x7f"), "a%09b%7F"},
        {QString::fromUtf16(u"\U0001F600\xD800x"), "%F0%9F%98%80%EF%BF%BDx"},
        {QStringLiteral("\xff71"), "\xb1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.bytes, BookmarkFiles_EncodeUrl(c.url)) << c.url.toStdString();
}

}  // namespace
