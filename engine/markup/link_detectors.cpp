// link_detectors.cpp: web address, telephone number and mail address detectors (rules in link_detectors.h).
//
// Each detector looks from its position for the first place where a match
// can begin and tries it there: a match gives a token, text that ends inside
// a possible match makes the detector skip to that place and wait, anything
// else moves it on. The only look behind the position is one character (the
// boundary before a match).
#include "engine/markup/link_detectors.h"

#include <cstring>

#include "engine/base/charset.h"

namespace {

struct Detector {
    const ScannerTokenTable *table;
    ScannerToken token;
    int32_t charset;      // the document's charset (the matcher's user word)
    int32_t long_run;     // 1: inside a run of address characters too long to be a link
};

enum Outcome { NO, YES, WAIT };

bool is_alpha(uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool is_alnum(uint8_t c) { return is_alpha(c) || is_digit(c); }

// 1 the text at i begins with word (ASCII, any case), 0 it does not, -1 the
// text ends inside a beginning of it.
int starts_with(const char *t, int32_t i, int32_t end, const char *word)
{
    int32_t n = (int32_t)std::strlen(word);
    for (int32_t k = 0; k < n; k++) {
        if (i + k >= end)
            return -1;
        uint8_t c = (uint8_t)t[i + k];
        if ((is_alpha(c) ? (uint8_t)(c | 0x20) : c) != (uint8_t)word[k])
            return 0;
    }
    return 1;
}

// ---- web addresses

bool url_char(uint8_t c)
{
    return c > 0x20 && c < 0x7f && !std::strchr("<>\"`{}|\\^", c);
}

Outcome url_at(Detector *d, const char *t, int32_t q, int32_t end, int final, int32_t *length)
{
    uint8_t c = (uint8_t)t[q];
    if ((c | 0x20) != 'h' && (c | 0x20) != 'f')
        return NO;
    if (q > 0 && is_alnum((uint8_t)t[q - 1]))
        return NO;
    static const char *const kSchemes[] = {"http://", "https://", "ftp://"};
    int32_t i = -1;
    bool partial = false;
    for (const char *scheme : kSchemes) {
        int r = starts_with(t, q, end, scheme);
        if (r == 1)
            i = q + (int32_t)std::strlen(scheme);
        partial |= r < 0;
    }
    if (i < 0)
        return partial && !final ? WAIT : NO;
    if (i >= end)
        return final ? NO : WAIT;
    if (!is_alnum((uint8_t)t[i]) && t[i] != '[')
        return NO;
    int32_t j = i;
    int32_t parens = 0, brackets = 0;   // closers without an opener so far, counted back below
    while (j < end && url_char((uint8_t)t[j])) {
        if (j - q >= LINK_URL_MAX) {
            d->long_run = 1;
            return NO;
        }
        j++;
    }
    if (j >= end && !final)
        return WAIT;
    for (int32_t k = i; k < j; k++) {
        parens += t[k] == ')' ? 1 : t[k] == '(' ? -1 : 0;
        brackets += t[k] == ']' ? 1 : t[k] == '[' ? -1 : 0;
    }
    // Trailing punctuation belongs to the sentence, an unpaired closer to the text around.
    while (j > i) {
        char last = t[j - 1];
        if (std::strchr(".,:;!?'", last)) {
            j--;
        } else if (last == ')' && parens > 0) {
            parens--;
            j--;
        } else if (last == ']' && brackets > 0) {
            brackets--;
            j--;
        } else {
            break;
        }
    }
    if (j <= i)
        return NO;
    *length = j - q;
    return YES;
}

// ---- telephone numbers

bool japanese(const Detector *d) { return d->charset == CHARSET_SHIFT_JIS || d->charset == CHARSET_EUC_JP; }

// The full-width form (U+FF01..U+FF5E) at i, as its ASCII character; 0 none,
// -1 the text ends inside one.
int fullwidth_at(const char *t, int32_t i, int32_t end)
{
    if ((uint8_t)t[i] != 0xEF)
        return 0;
    if (i + 2 >= end)
        return i + 1 < end && (uint8_t)t[i + 1] != 0xBC && (uint8_t)t[i + 1] != 0xBD ? 0 : -1;
    uint8_t b1 = (uint8_t)t[i + 1], b2 = (uint8_t)t[i + 2];
    if (b1 == 0xBC && b2 >= 0x81 && b2 <= 0xBF)
        return 0x21 + (b2 - 0x81);
    if (b1 == 0xBD && b2 >= 0x80 && b2 <= 0x9E)
        return 0x60 + (b2 - 0x80);
    return 0;
}

// The telephone character at i ('0'..'9', '+', '-') and its byte count in
// *n; 0 none, -1 the text ends inside one.
int tel_char(const Detector *d, const char *t, int32_t i, int32_t end, int32_t *n)
{
    if (i >= end)
        return -1;
    uint8_t c = (uint8_t)t[i];
    *n = 1;
    if (is_digit(c) || c == '+' || c == '-')
        return c;
    if (!japanese(d))
        return 0;
    int f = fullwidth_at(t, i, end);
    *n = 3;
    return f < 0 ? -1 : (is_digit((uint8_t)f) || f == '+' || f == '-') ? f : 0;
}

// The character that ends before i is one a number may not follow.
bool tel_blocked_after(const Detector *d, const char *t, int32_t i)
{
    if (i <= 0)
        return false;
    uint8_t c = (uint8_t)t[i - 1];
    if (is_alnum(c) || std::strchr("+-.,/_@", c))
        return true;
    if (japanese(d) && i >= 3) {
        int f = fullwidth_at(t, i - 3, i);
        return f > 0 && (is_alnum((uint8_t)f) || f == '+' || f == '-');
    }
    return false;
}

Outcome tel_at(Detector *d, const char *t, int32_t q, int32_t end, int final, int32_t *length)
{
    int32_t n = 0;
    int first = tel_char(d, t, q, end, &n);
    uint8_t c = (uint8_t)t[q];
    if (first <= 0 && (c | 0x20) != 't')
        return first < 0 && !final ? WAIT : NO;
    if (tel_blocked_after(d, t, q))
        return NO;
    int32_t i = q;
    int tel = starts_with(t, q, end, "tel:"), av = starts_with(t, q, end, "tel-av:");
    if (tel == 1)
        i += 4;
    else if (av == 1)
        i += 7;
    else if ((c | 0x20) == 't')
        return (tel < 0 || av < 0) && !final ? WAIT : NO;
    int ch = tel_char(d, t, i, end, &n);
    if (ch == '+') {
        i += n;
        ch = tel_char(d, t, i, end, &n);
    }
    int32_t digits = 0;
    while (ch > 0 && ch != '+' && ch != '-') {
        if (++digits > 15)
            return NO;
        i += n;
        ch = tel_char(d, t, i, end, &n);
        if (ch == '-') {
            int32_t m = 0;
            int next = tel_char(d, t, i + n, end, &m);
            if (next < 0)
                ch = -1;
            else if (next > 0 && next != '+' && next != '-')
                i += n, ch = next, n = m;
        }
    }
    if (ch < 0 && !final)
        return WAIT;
    if (digits < 10 || (i < end && is_alnum((uint8_t)t[i])))
        return NO;
    *length = i - q;
    return YES;
}

// ---- mail addresses

bool local_char(uint8_t c) { return is_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; }

Outcome mail_at(Detector *, const char *t, int32_t q, int32_t end, int final, int32_t *length)
{
    if (!local_char((uint8_t)t[q]) || (q > 0 && (local_char((uint8_t)t[q - 1]) || t[q - 1] == '@')))
        return NO;
    int32_t i = q;
    int prefix = starts_with(t, q, end, "mailto:");
    if (prefix < 0 && !final)
        return WAIT;
    if (prefix == 1)
        i += 7;
    int32_t j = i;
    while (j < end && local_char((uint8_t)t[j]) && j - i <= 64)
        j++;
    if (j >= end)
        return final ? NO : WAIT;
    if (j == i || j - i > 64 || t[j] != '@' || t[i] == '.' || t[j - 1] == '.')
        return NO;
    for (int32_t k = i + 1; k < j; k++)
        if (t[k] == '.' && t[k - 1] == '.')
            return NO;
    int32_t k = j + 1, good_end = -1, last_start = -1, labels = 0;
    for (;;) {
        int32_t start = k;
        while (k < end && (is_alnum((uint8_t)t[k]) || t[k] == '-') && k - start <= 63)
            k++;
        if (k >= end && !final)
            return WAIT;
        if (k == start || k - start > 63 || t[start] == '-' || t[k - 1] == '-')
            break;
        labels++;
        good_end = k;
        last_start = start;
        if (k - (j + 1) > 253)
            return NO;
        if (k + 1 >= end && k < end && t[k] == '.' && !final)
            return WAIT;
        if (k + 1 < end && t[k] == '.' && is_alnum((uint8_t)t[k + 1]))
            k++;
        else
            break;
    }
    if (labels < 2 || good_end - last_start < 2)
        return NO;
    for (int32_t m = last_start; m < good_end; m++)
        if (!is_alpha((uint8_t)t[m]))
            return NO;
    *length = good_end - q;
    return YES;
}

// ---- the token-table slots

typedef Outcome (*TryFn)(Detector *d, const char *t, int32_t q, int32_t end, int final, int32_t *length);

ScannerToken *current_token(void *instance) { return &((Detector *)instance)->token; }

void new_data(void *instance, int32_t charset, int32_t) { ((Detector *)instance)->charset = charset; }

int32_t skip(Detector *d, const char *t, int32_t from, int32_t to)
{
    d->token.text = t + from;
    d->token.length = to - from;
    return SCANNER_SKIP;
}

int32_t scan(void *instance, MarkupScannerDriver *driver, TryFn try_at)
{
    Detector *d = (Detector *)instance;
    TextWindow *w = Scanner_Window(driver);
    const char *t = w->text;
    int32_t from = w->position, end = w->end;
    d->token = ScannerToken{-1, d->charset, nullptr, 0};
    for (int32_t q = from; q < end; q++) {
        if (d->long_run) {
            while (q < end && url_char((uint8_t)t[q]))
                q++;
            if (q >= end)
                break;
            d->long_run = 0;
            continue;   // the character that ended the run begins no address
        }
        int32_t length = 0;
        Outcome o = try_at(d, t, q, end, driver->final, &length);
        if (o == YES) {
            d->token.text = t + q;
            d->token.length = length;
            return SCANNER_TOKEN;
        }
        if (o == WAIT)
            return q > from ? skip(d, t, from, q) : SCANNER_NEED_TEXT;
    }
    return end > from ? skip(d, t, from, end) : SCANNER_NEED_TEXT;
}

int32_t url_step(void *instance, MarkupScannerDriver *driver) { return scan(instance, driver, url_at); }
int32_t tel_step(void *instance, MarkupScannerDriver *driver) { return scan(instance, driver, tel_at); }
int32_t mail_step(void *instance, MarkupScannerDriver *driver) { return scan(instance, driver, mail_at); }

}  // namespace

const ScannerTokenTable LinkDetector_Url = {(int32_t)sizeof(Detector), current_token, url_step, new_data,
                                            nullptr, nullptr, 0};
const ScannerTokenTable LinkDetector_Tel = {(int32_t)sizeof(Detector), current_token, tel_step, new_data,
                                            nullptr, nullptr, 0};
const ScannerTokenTable LinkDetector_Mail = {(int32_t)sizeof(Detector), current_token, mail_step, new_data,
                                             nullptr, nullptr, 0};

int LinkDetectors_Register(TextMatcherClass *cls)
{
    const MatcherRegistration registrations[] = {
        {LINK_URL, &LinkDetector_Url, 3, 0},
        {LINK_TEL, &LinkDetector_Tel, 1, 0},
        {LINK_MAIL, &LinkDetector_Mail, 2, 0},
    };
    for (const MatcherRegistration &r : registrations)
        if (!ListPool_AddBefore(&cls->registrations, 0, &r))
            return 0;
    return 1;
}
