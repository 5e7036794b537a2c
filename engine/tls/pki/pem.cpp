// pem.cpp: certificate blocks out of PEM text.
//
// The reader is lax in the way RFC 7468 allows: anything outside the blocks
// is ignored, the base64 may be broken by any whitespace (CR, LF, spaces,
// tabs), and lines may end in CRLF or LF. A block is its "-----BEGIN L-----"
// line, the base64 and "-----END L-----" with the same label; a block of
// another label is skipped whole. Nothing is read at or past text + length.
#include "engine/tls/pki/pem.h"

#include <cstring>

namespace {

const char BEGIN_MARK[] = "-----BEGIN ";
const char END_MARK[] = "-----END ";
const char DASHES[] = "-----";
constexpr int64_t BEGIN_MARK_LENGTH = sizeof BEGIN_MARK - 1;
constexpr int64_t END_MARK_LENGTH = sizeof END_MARK - 1;
constexpr int64_t DASHES_LENGTH = sizeof DASHES - 1;
// Longest label looked for between a marker and its closing dashes.
constexpr int64_t LABEL_MAX = 64;

// Labels read as certificates: the current one and the two older spellings
// RFC 7468 lists for certificates.
const char *const CERTIFICATE_LABELS[] = {"CERTIFICATE", "X509 CERTIFICATE", "X.509 CERTIFICATE"};

bool at(const uint8_t *text, int64_t length, int64_t pos, const char *word, int64_t word_length)
{
    return pos >= 0 && word_length <= length - pos && std::memcmp(text + pos, word, (size_t)word_length) == 0;
}

// First position at or after from where word starts, or -1.
int64_t find(const uint8_t *text, int64_t length, int64_t from, const char *word, int64_t word_length)
{
    for (int64_t k = from; k <= length - word_length; k++) {
        const void *hit = std::memchr(text + k, word[0], (size_t)(length - word_length - k + 1));
        if (!hit)
            return -1;
        k = (const uint8_t *)hit - text;
        if (std::memcmp(text + k, word, (size_t)word_length) == 0)
            return k;
    }
    return -1;
}

// The label after a marker that ends at pos: its length when closing dashes
// follow on the same line within LABEL_MAX bytes, else -1.
int64_t label_at(const uint8_t *text, int64_t length, int64_t pos)
{
    for (int64_t n = 0; n <= LABEL_MAX && pos + n < length; n++) {
        uint8_t c = text[pos + n];
        if (c == '\r' || c == '\n')
            return -1;
        if (c == '-')
            return at(text, length, pos + n, DASHES, DASHES_LENGTH) ? n : -1;
    }
    return -1;
}

bool is_certificate_label(const uint8_t *label, int64_t n)
{
    for (const char *name : CERTIFICATE_LABELS)
        if ((int64_t)std::strlen(name) == n && std::memcmp(label, name, (size_t)n) == 0)
            return true;
    return false;
}

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

int base64_value(uint8_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Decoded length of the base64 in [from, to): whitespace skipped, the
// characters a whole number of quads with at most two "=" closing the last
// one. -1 when it is not base64 of that form, or decodes to nothing.
int64_t base64_length(const uint8_t *text, int64_t from, int64_t to)
{
    int64_t chars = 0, pads = 0;
    for (int64_t k = from; k < to; k++) {
        uint8_t c = text[k];
        if (is_space(c))
            continue;
        if (c == '=') {
            pads++;
        } else if (pads || base64_value(c) < 0) {
            return -1;
        }
        chars++;
    }
    if (chars == 0 || chars % 4 != 0 || pads > 2)
        return -1;
    int64_t bytes = chars / 4 * 3 - pads;
    return bytes > 0 ? bytes : -1;
}

// Decodes the checked base64 of [from, to) into out.
void base64_decode(const uint8_t *text, int64_t from, int64_t to, uint8_t *out, int64_t bytes)
{
    uint32_t bits = 0;
    int32_t held = 0;
    int64_t written = 0;
    for (int64_t k = from; k < to && written < bytes; k++) {
        int v = base64_value(text[k]);
        if (v < 0)
            continue;
        bits = (bits << 6) | (uint32_t)v;
        held += 6;
        if (held >= 8) {
            held -= 8;
            out[written++] = (uint8_t)(bits >> held);
        }
    }
}

}  // namespace

int32_t Pem_NextCertificate(const uint8_t *text, int64_t length, int64_t *offset, uint8_t *out,
                            int32_t capacity)
{
    if (!offset)
        return PEM_NONE_LEFT;
    if (!text || length <= 0 || *offset < 0 || *offset >= length) {
        if (*offset >= 0 && length >= 0)
            *offset = length;
        return PEM_NONE_LEFT;
    }
    if (!out || capacity < 0)
        capacity = 0;
    int64_t pos = *offset;
    for (;;) {
        int64_t begin = find(text, length, pos, BEGIN_MARK, BEGIN_MARK_LENGTH);
        if (begin < 0) {
            *offset = length;
            return PEM_NONE_LEFT;
        }
        int64_t label = begin + BEGIN_MARK_LENGTH;
        int64_t label_length = label_at(text, length, label);
        if (label_length < 0) {  // no block starts here: text
            pos = label;
            continue;
        }
        int64_t body = label + label_length + DASHES_LENGTH;
        // The body runs to the next dashes: the END line, or whatever stops it.
        int64_t stop = find(text, length, body, DASHES, DASHES_LENGTH);
        if (stop < 0) {  // no END before the text ends
            *offset = length;
            if (is_certificate_label(text + label, label_length))
                return PEM_MALFORMED;
            return PEM_NONE_LEFT;
        }
        bool closed = at(text, length, stop, END_MARK, END_MARK_LENGTH) &&
                      label_at(text, length, stop + END_MARK_LENGTH) == label_length &&
                      std::memcmp(text + stop + END_MARK_LENGTH, text + label, (size_t)label_length) == 0;
        // A block that is not closed by its own END ends where its body
        // stopped, so that a BEGIN there is read next.
        int64_t after = closed ? stop + END_MARK_LENGTH + label_length + DASHES_LENGTH
                               : (at(text, length, stop, BEGIN_MARK, BEGIN_MARK_LENGTH) ? stop : stop + DASHES_LENGTH);
        if (!is_certificate_label(text + label, label_length)) {
            pos = after;
            continue;
        }
        *offset = after;
        if (!closed)
            return PEM_MALFORMED;
        int64_t bytes = base64_length(text, body, stop);
        if (bytes < 0)
            return PEM_MALFORMED;
        if (bytes > capacity)
            return PEM_TOO_LONG;
        base64_decode(text, body, stop, out, bytes);
        return (int32_t)bytes;
    }
}
