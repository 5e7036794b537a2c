// bookmark_files_format.cpp: the shortcut and style-binding bytes, code
// page 932 on the engine's Shift_JIS tables, and the display-name rule.
//
// The engine's Shift_JIS reads seven JIS X 0208 symbols as the standard
// has them; code page 932 reads them as the full-width forms Windows text
// uses, and adds rows the engine leaves empty. The decoder here lays that
// difference over the engine's table; the encoder keeps a character in the
// code page only when the decoder gives it back, so a written URL reads
// back equivalent whatever it holds.
#include "shell/features/bookmark_files_format.h"

#include "engine/base/charset_jp.h"

namespace {

const char kHeader[] = "[InternetShortcut]";
const char kUrlKey[] = "URL=";
const char kLineEnd[] = "\r\n";
const char16_t kStyleKey[] = u"STYLE_NAME=";
const char *const kKnownPrefixes[] = {"http://", "https://", "file:/", "javascript:"};

// The code page's readings where they differ from the engine's table.
struct CodeReading {
    uint16_t code;
    char16_t unit;
};
const CodeReading kWindowsSymbols[] = {
    {0x8160, 0xFF5E}, {0x8161, 0x2225}, {0x817C, 0xFF0D}, {0x8191, 0xFFE0},
    {0x8192, 0xFFE1}, {0x81CA, 0xFFE2},
};

enum : int {
    CELLS_PER_ROW = 188,         // trail bytes 0x40-0x7E and 0x80-0xFC
    NEC_IBM_KANJI_END = 360,     // cells 0-359 of rows 0xED-0xEE: IBM kanji from cell 28 of row 0xFA
    NEC_IBM_KANJI_SHIFT = 28,
    NEC_IBM_ROMAN_FIRST = 362,   // cells 362-371: small roman numerals, IBM cells 0-9
    NEC_IBM_SIGNS_FIRST = 372,   // cells 372-375: four signs, IBM cells 20-23
    NEC_IBM_SIGNS_TO = 20,
    NEC_IBM_CELLS = 376,
};

bool trail_byte(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
int cell_of(uint8_t trail) { return trail - 0x40 - (trail > 0x7F ? 1 : 0); }
bool lead_byte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The IBM extension code (rows 0xFA-0xFC) of an NEC-selected cell, 0 when none.
int nec_selected_to_ibm(int cell)
{
    int ibm = -1;
    if (cell < NEC_IBM_KANJI_END)
        ibm = cell + NEC_IBM_KANJI_SHIFT;
    else if (cell >= NEC_IBM_ROMAN_FIRST && cell < NEC_IBM_SIGNS_FIRST)
        ibm = cell - NEC_IBM_ROMAN_FIRST;
    else if (cell >= NEC_IBM_SIGNS_FIRST && cell < NEC_IBM_CELLS)
        ibm = cell - NEC_IBM_SIGNS_FIRST + NEC_IBM_SIGNS_TO;
    if (ibm < 0)
        return 0;
    int trail = 0x40 + ibm % CELLS_PER_ROW;
    if (trail >= 0x7F)
        trail++;
    return (0xFA + ibm / CELLS_PER_ROW) << 8 | trail;
}

// The code point of one two-byte code, or -1.
int32_t two_byte_char(uint8_t lead, uint8_t trail)
{
    const uint16_t code = (uint16_t)(lead << 8 | trail);
    for (const CodeReading &r : kWindowsSymbols)
        if (r.code == code)
            return r.unit;
    if (lead >= 0xF0 && lead <= 0xF9)
        return 0xE000 + (lead - 0xF0) * CELLS_PER_ROW + cell_of(trail);
    if (lead == 0xED || lead == 0xEE) {
        int ibm = nec_selected_to_ibm((lead - 0xED) * CELLS_PER_ROW + cell_of(trail));
        if (!ibm)
            return -1;
        const uint8_t b[2] = {(uint8_t)(ibm >> 8), (uint8_t)ibm};
        return Sjis_ToUnicode(b, 2);
    }
    const uint8_t b[2] = {lead, trail};
    return Sjis_ToUnicode(b, 2);
}

void append_percent_utf8(QByteArray *out, const QString &text)
{
    static const char kHex[] = "0123456789ABCDEF";
    // An unpaired surrogate has no UTF-8 form: the replacement character.
    const QString whole = text.size() == 1 && text[0].isSurrogate() ? QString(QChar(0xFFFD)) : text;
    for (char c : whole.toUtf8()) {
        const uint8_t b = (uint8_t)c;
        out->append('%');
        out->append(kHex[b >> 4]);
        out->append(kHex[b & 15]);
    }
}

}  // namespace

QString BookmarkFiles_DecodeCp932(const char *bytes, qsizetype length)
{
    QString text;
    text.reserve(length);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(bytes);
    for (qsizetype i = 0; i < length;) {
        const uint8_t lead = b[i];
        if (lead < 0x80) {
            text.append(QChar(lead));
            i++;
        } else if (lead >= 0xA1 && lead <= 0xDF) {
            text.append(QChar(0xFF61 + (lead - 0xA1)));
            i++;
        } else if (lead_byte(lead) && i + 1 < length && trail_byte(b[i + 1])) {
            const int32_t cp = two_byte_char(lead, b[i + 1]);
            text.append(QChar(cp < 0 ? 0xFFFD : cp));
            i += 2;
        } else {
            text.append(QChar(0xFFFD));
            i++;
        }
    }
    return text;
}

QByteArray BookmarkFiles_EncodeUrl(const QString &url)
{
    QByteArray out;
    out.reserve(url.size());
    for (qsizetype i = 0; i < url.size();) {
        const qsizetype n = url[i].isHighSurrogate() && i + 1 < url.size() && url[i + 1].isLowSurrogate() ? 2 : 1;
        const QString one = url.mid(i, n);
        i += n;
        const char16_t unit = one[0].unicode();
        uint8_t b[2];
        int32_t count = n == 1 && unit >= 0x20 && unit != 0x7F && !one[0].isSurrogate() ? Sjis_FromUnicode(unit, b) : -1;
        if (count > 0 && BookmarkFiles_DecodeCp932(reinterpret_cast<const char *>(b), count) == one)
            out.append(reinterpret_cast<const char *>(b), count);
        else
            append_percent_utf8(&out, one);
    }
    return out;
}

QByteArray BookmarkFiles_ShortcutBytes(const QString &url)
{
    QByteArray out(kHeader);
    out += kLineEnd;
    out += kUrlKey;
    bool known = false;
    for (const char *prefix : kKnownPrefixes)
        known = known || url.startsWith(QLatin1String(prefix), Qt::CaseSensitive);
    if (!known)
        out += kKnownPrefixes[0];
    out += BookmarkFiles_EncodeUrl(url);
    out += kLineEnd;
    return out;
}

bool BookmarkFiles_ParseShortcut(const QByteArray &bytes, QString *url)
{
    url->clear();
    if (bytes.size() > BOOKMARK_FILE_READ_LIMIT)
        return false;
    const qsizetype zero = bytes.indexOf('\0');
    const QString text = BookmarkFiles_DecodeCp932(bytes.constData(), zero < 0 ? bytes.size() : zero);
    const qsizetype header = text.indexOf(QLatin1String(kHeader));
    if (header < 0)
        return false;
    const qsizetype key = text.indexOf(QLatin1String(kUrlKey), header);
    if (key < 0)
        return false;
    const qsizetype start = key + (qsizetype)(sizeof kUrlKey - 1);
    const qsizetype cr = text.indexOf(u'\r', start);
    *url = text.mid(start, cr < 0 ? -1 : cr - start);
    return true;
}

QByteArray BookmarkFiles_StyleInfoBytes(const QString &presetName)
{
    const QString text = QString::fromUtf16(kStyleKey) + presetName;
    QByteArray out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        out.append((char)(c.unicode() & 0xFF));
        out.append((char)(c.unicode() >> 8));
    }
    return out;
}

bool BookmarkFiles_ParseStyleInfo(const QByteArray &bytes, QString *presetName)
{
    presetName->clear();
    if (bytes.size() > BOOKMARK_FILE_READ_LIMIT)
        return false;
    QString text;
    text.reserve(bytes.size() / 2 + 1);
    for (qsizetype i = 0; i < bytes.size(); i += 2) {
        const char16_t unit = (char16_t)((uint8_t)bytes[i] | (i + 1 < bytes.size() ? (uint8_t)bytes[i + 1] << 8 : 0));
        if (!unit)
            break;
        text.append(QChar(unit));
    }
    const qsizetype key = text.indexOf(QString::fromUtf16(kStyleKey));
    if (key < 0)
        return false;
    *presetName = text.mid(key + (qsizetype)(sizeof kStyleKey / sizeof kStyleKey[0] - 1));
    return true;
}

int BookmarkFiles_CheckDisplayName(const QString &typed, QString *name)
{
    qsizetype begin = 0, end = typed.size();
    while (begin < end && (typed[begin] == u' ' || typed[begin] == u'\t'))
        begin++;
    while (end > begin && (typed[end - 1] == u' ' || typed[end - 1] == u'\t'))
        end--;
    const QString trimmed = typed.mid(begin, end - begin);
    if (trimmed.isEmpty())
        return STR_BOOKMARK_EMPTY_NAME;
    if (trimmed.size() > BOOKMARK_NAME_LIMIT || trimmed == u"." || trimmed == u"..")
        return STR_BOOKMARK_BAD_NAME;
    for (QChar c : trimmed)
        if (QStringView(u"\\/:*?<>|\"").contains(c) || c.isNull())
            return STR_BOOKMARK_BAD_NAME;
    *name = trimmed;
    return 0;
}
