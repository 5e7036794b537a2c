// class_archive.cpp: the archive form of numbers and strings (class_archive.h).
#include "shell/app/class_archive.h"

#include "engine/base/charset_jp.h"

namespace {

// Writes numbers and strings to a growing byte array and reads them back through a bounds-checked
// cursor. The multi-byte parts of the writer go through Archive_Put16, and those of the reader
// through Get, which keeps the byte order in one place each. GetString looks for the tag first,
// then reads a length, then takes either UTF-16 units or code page 932 bytes.
const uint32_t kUnicodeTag = 0xFFFE;

bool is_lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

} // namespace

// Low byte first: 0x1234 is stored as 34 12. Bits above the low 16 are dropped.
void Archive_Put16(QByteArray *out, uint32_t v)
{
    out->append((char)(v & 0xFF));
    out->append((char)((v >> 8) & 0xFF));
}

void Archive_Put32(QByteArray *out, uint32_t v)
{
    Archive_Put16(out, v & 0xFFFF);
    Archive_Put16(out, v >> 16);
}

void Archive_PutString(QByteArray *out, const QString &text)
{
    // Counts UTF-16 units, so a character outside the basic plane counts as two.
    uint32_t n = (uint32_t)text.size();
    out->append((char)0xFF);
    Archive_Put16(out, kUnicodeTag);
    // The limits are strict because the value 0xFF announces a longer form, and 0xFFFE after it
    // would read as the tag. A length of 300 becomes FF 2C 01.
    if (n < 0xFF) {
        out->append((char)n);
    } else if (n < 0xFFFE) {
        out->append((char)0xFF);
        Archive_Put16(out, n);
    } else {
        out->append((char)0xFF);
        Archive_Put16(out, 0xFFFF);
        Archive_Put32(out, n);
    }
    for (QChar c : text)
        Archive_Put16(out, c.unicode());
}

bool ArchiveReader::Get(int width, uint32_t *value)
{
    // Tested before anything is touched: on failure both the position and *value stay as they
    // were.
    if (Left() < width)
        return false;
    *value = 0;
    for (int i = 0; i < width; i++)
        *value |= (uint32_t)bytes_[position_ + i] << (8 * i);
    position_ += width;
    return true;
}

// One length after the tag (or without it): the byte, 16-bit and 32-bit
// forms; the 32-bit escape 0xFFFFFFFF (a 64-bit length) is refused.
bool ArchiveReader::get_length(int64_t *length)
{
    uint32_t v;
    if (!Get(1, &v))
        return false;
    if (v < 0xFF) {
        *length = v;
        return true;
    }
    if (!Get(2, &v))
        return false;
    if (v < 0xFFFF) {
        *length = v;
        return true;
    }
    if (!Get(4, &v) || v == 0xFFFFFFFFu)
        return false;
    *length = v;
    return true;
}

bool ArchiveReader::GetString(QString *text)
{
    // The first length form doubles as the tag: 0xFF then 0xFFFE.
    int64_t start = position_;
    uint32_t b, w;
    bool wide = false;
    // An untagged string can also begin with 0xFF. For FF 2C 01 the word is 300, not the tag, so
    // the position goes back and get_length reads the same bytes as a length.
    if (Get(1, &b) && b == 0xFF && Get(2, &w) && w == kUnicodeTag)
        wide = true;
    else
        position_ = start;
    int64_t length;
    if (!get_length(&length))
        return false;
    if (!wide) {
        if (length > Left())
            return false;
        *text = Archive_DecodeCodePage932(bytes_ + position_, length);
        position_ += length;
        return true;
    }
    // Halving what is left, rather than doubling the length, cannot overflow, and the test comes
    // before the allocation so a huge length reserves nothing.
    if (length > Left() / 2)
        return false;
    QString result((qsizetype)length, Qt::Uninitialized);
    for (int64_t k = 0; k < length; k++)
        result[(qsizetype)k] = QChar((char16_t)(bytes_[position_ + 2 * k] | bytes_[position_ + 2 * k + 1] << 8));
    position_ += 2 * length;
    *text = result;
    return true;
}

QString Archive_DecodeCodePage932(const uint8_t *bytes, int64_t length)
{
    QString out;
    out.reserve((qsizetype)length);
    int64_t i = 0;
    while (i < length) {
        // A lead byte that ends the text has no partner and is converted alone, which keeps the
        // read inside the buffer.
        int width = is_lead_byte(bytes[i]) && i + 1 < length ? 2 : 1;
        int32_t cp = Sjis_ToUnicode(bytes + i, width);
        // A failed pair skips just its first byte, so the second is tried again as a character of
        // its own.
        if (cp < 0) {
            out.append(QChar(0xFFFD));
            i++;
            continue;
        }
        out.append(QChar((char16_t)cp));
        i += width;
    }
    return out;
}
