// link_detectors.h: the detectors that find links in plain text.
//
// Three detectors for the text matcher (engine/base/text_matcher.h), each a
// ScannerTokenTable over the internal (UTF-8) text. The matcher's user word
// (the driver's charset) is the charset the document was written in; it
// only decides whether full-width digits count in telephone numbers.
//
// Web addresses (kind 1):
//   - begin with "http://", "https://" or "ftp://" (any case), not preceded
//     by an ASCII letter or digit; the first character after "//" is an
//     ASCII letter, digit or "[";
//   - run over printable ASCII except < > " ` { } | \ ^ (so a space, a
//     control character or any non-ASCII character ends them);
//   - lose trailing . , : ; ! ? ' and a trailing ) or ] that has no opening
//     partner inside the address;
//   - are at most LINK_URL_MAX bytes long; a longer run is no link at all.
// Telephone numbers (kind 2):
//   - an optional "tel:" or "tel-av:" (any case), an optional "+", then 10
//     to 15 digits, with single hyphens allowed between two digits;
//   - in Shift_JIS and EUC-JP documents, the full-width digits, plus sign
//     and hyphen-minus count as their ASCII forms;
//   - not preceded by a letter, digit, "+", "-", ".", ",", "/", "_" or "@",
//     and not followed by a letter or digit (a longer digit run is no number).
// Mail addresses (kind 3):
//   - an optional "mailto:" (any case), a local part of 1 to 64 of the
//     characters A-Z a-z 0-9 . _ % + - (not beginning or ending with "."),
//     "@", then a domain of at most 253 bytes: two or more labels of
//     letters, digits and inner hyphens (1 to 63 bytes each) joined by
//     single dots, the last one of letters only and at least two long;
//   - not preceded by a local-part character; a trailing dot is not part of
//     the address.
// A detector that reaches the end of the text inside a possible match
// waits for more text; with the final text it decides on what there is.
#pragma once

#include <cstdint>

#include "engine/base/text_matcher.h"

// Token kinds of the plain-text builder's matcher.
enum : int32_t { LINK_TEXT = 0, LINK_URL = 1, LINK_TEL = 2, LINK_MAIL = 3 };

enum : int32_t { LINK_URL_MAX = 4096 };

extern const ScannerTokenTable LinkDetector_Url;
extern const ScannerTokenTable LinkDetector_Tel;
extern const ScannerTokenTable LinkDetector_Mail;

// Appends the three registrations (kinds 1 to 3; a web address wins an
// overlap over a mail address, which wins over a telephone number) to the
// class's list. 1, or 0 out of memory.
[[nodiscard]] int LinkDetectors_Register(TextMatcherClass *cls);
