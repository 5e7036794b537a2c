// class_archive.h: the class library's archive form of numbers and
// strings, read and written in one place for every archive file the shell
// keeps (the form-input and find lists, the auto-cruise list).
//
// Numbers are little-endian. A string:
//   OFFSET  SIZE  DESCRIPTION
//   0       3     written: 0xFF and the 16-bit tag 0xFFFE (UTF-16 text follows)
//   3       1..7  length in characters: one byte when below 255; else 0xFF
//                 and 16 bits when below 0xFFFE; else 0xFF, 0xFFFF and 32 bits
//   ...           the characters, UTF-16LE, no terminator
// A string read without the tag is 8-bit text: the same length forms count
// bytes, which are read as Windows code page 932 (Shift_JIS) through the
// engine's converter; a byte that is no character reads as U+FFFD.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

void Archive_Put16(QByteArray *out, uint32_t value);
void Archive_Put32(QByteArray *out, uint32_t value);
void Archive_PutString(QByteArray *out, const QString &text);

// A reader over bytes that never runs past their end. Every Get answers
// false, and leaves the position anywhere, when the bytes end too soon or
// a length is more than the bytes left could hold.
class ArchiveReader {
public:
    ArchiveReader(const char *bytes, int64_t size) : bytes_((const uint8_t *)bytes), size_(size) {}
    explicit ArchiveReader(const QByteArray &bytes) : ArchiveReader(bytes.constData(), bytes.size()) {}

    [[nodiscard]] bool Get(int width, uint32_t *value);   // width 1, 2 or 4
    [[nodiscard]] bool GetString(QString *text);
    int64_t Left() const { return size_ - position_; }
    int64_t Position() const { return position_; }

private:
    [[nodiscard]] bool get_length(int64_t *length);

    const uint8_t *bytes_;
    int64_t size_;
    int64_t position_ = 0;
};

// 8-bit text of code page 932 as UTF-16.
QString Archive_DecodeCodePage932(const uint8_t *bytes, int64_t length);
