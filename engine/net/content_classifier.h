// content_classifier.h: deciding a load's media type and charset.
//
// A ContentClassifier weighs what the server declared ("Content-Type:" with
// its charset, "Content-Disposition:"), the file name, the first bytes of
// the body (markup, magic numbers, control bytes, byte-order marks), the
// charset the document declares and the charset detectors, and decides the
// load's media type id and, for text, its CharsetId. It is a resumable
// machine of 18 states stepped in time slices:
//
//     ContentClassifier c;
//     Classifier_Init(&c, &ctx->loader_params, handle);
//     c.budget = 0x7fffffff;                    // and forced/parent/element charsets
//     while (!Classifier_Step(&c)) { ... wait for more data ... }
//     Classifier_GetCharset(&c, &charset_state); // or read c.final_type
//     Classifier_Reset(&c);
//
// Users that already know the type call Classifier_Setup in place of the
// type part; users that want only the type set CLASSIFIER_CHARSET_SETTLED
// before the first step.
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"

struct ContentClassifier;

// The markup subsystem's two hooks in LoaderParams::markup_callbacks
// (slot 0 the type hook, slot 1 the declared-charset hook). Both look at the
// first `length` bytes of the body; `final` says no more bytes will come.
//   type hook: a media type id when the bytes are markup it recognises, -1
//              when they are not, -2 when it needs more bytes.
//   declared-charset hook: the CharsetId the document declares in its own
//              text, -1 none, -2 more bytes needed.
typedef int32_t (*ClassifierHookFn)(ContentClassifier *classifier, const char *bytes,
                                    int32_t length, int final);
enum { CLASSIFIER_TYPE_HOOK = 0, CLASSIFIER_CHARSET_HOOK = 1 };

// The host's three decisions in LoaderParams::host_callbacks (each may be null):
//   CLASSIFIER_HOST_TEXT (a ClassifierHookFn): asked when markup sniffing
//       cannot decide (-2); a media type id, or -2 (more bytes, or nothing).
//   CLASSIFIER_HOST_TYPE: the load's final type; -2 leaves it to
//       Classifier_FinalType. may_guess: the type may come from the bytes.
//   CLASSIFIER_HOST_CHARSET: in the last pass, when neither the load, the
//       document nor the detectors named a charset, the charset of the first
//       bytes; -1 leaves it to the default.
typedef int32_t (*ClassifierTypeDecisionFn)(const ContentClassifier *classifier, int may_guess);
typedef int32_t (*ClassifierCharsetDecisionFn)(const ContentClassifier *classifier, const char *bytes,
                                               int32_t length);
enum { CLASSIFIER_HOST_TEXT = 0, CLASSIFIER_HOST_TYPE = 1, CLASSIFIER_HOST_CHARSET = 2 };

// Flags word.
enum : uint32_t {
    CLASSIFIER_DONE = 0x1,
    CLASSIFIER_CHARSET_SETTLED = 0x4,  // no charset part (set by users that want only the type)
    CLASSIFIER_MARKUP_FAILED = 0x8,    // markup sniffing tried without a result
    CLASSIFIER_MAGIC_FAILED = 0x10,    // magic sniffing tried without a result
    CLASSIFIER_MARKUP_GIVEN = 0x20,    // the markup charset was preset; the hook is not asked
    CLASSIFIER_WANT_CONTROL = 0x40,    // a control-byte test is wanted
    CLASSIFIER_NO_DETECT = 0x80,       // no charset detection (XML content)
    CLASSIFIER_XML_UTF8 = 0x200,       // XML content: UTF-8 when nothing else decides
};

enum : int32_t {
    CLASSIFIER_STATE_CHARSET = 7,   // first state of the charset part
    CLASSIFIER_STATE_DONE = 17,
    CLASSIFIER_WINDOWS = 6,
    CLASSIFIER_NO_BUDGET = 0x7fffffff,
};

// One classification. Owned by its user (inside a larger record or on the
// stack); lives as long as the parse or load step that owns it. The handle
// is borrowed: the classifier takes no reference.
struct ContentClassifier {
    const LoaderParams *params;  // the loader parameter block; null after Reset
    int32_t forced_charset;      // set by the user after Init; -1 none
    LoadHandle *handle;          // the load being classified; null after Reset
    int32_t state;               // 0..17
    uint32_t flags;              // CLASSIFIER_*
    int32_t budget;              // ms one Classifier_Step may run; CLASSIFIER_NO_BUDGET usual
    int32_t name_type;           // media type of the file name's extension, -1 none
    int32_t declared_type;       // "Content-Type:" type, else the name type; -1 none
    int32_t sniffed_type;        // type found in the bytes, -1 none
    int32_t control_verdict;     // 64 when control bytes were found, -1 otherwise
    int32_t final_type;          // the decided media type, -1 until decided
    int32_t detection_family;    // family the family detector runs in, -1 none
    int32_t markup_charset;      // charset the document declares; preset with MARKUP_GIVEN
    int32_t detected_charset;    // family detector's answer, -1 none
    int32_t detected_confidence; // 0..100
    int32_t unicode_charset;     // byte-order mark or Unicode detector's answer, -1 none
    int32_t unicode_confidence;  // 0..100
    int32_t final_charset;       // the decided charset, -1 none
    int32_t signature_charset;   // Unicode signature of the first bytes, -1 none
    int32_t parent_charset;      // set by the user: charset of the asking document, -1 none
    int32_t element_charset;     // set by the user: the asking element's charset attribute, -1 none
    int32_t window_sizes[CLASSIFIER_WINDOWS];  // bytes looked at by states 3, 2, 5, 10, 15, 12; < 0 all
};

// Initial values (state 0, flags 0, every type and charset -1, confidences
// 0); the window sizes come from the parameters when given (else 4096).
void Classifier_Init(ContentClassifier *classifier, const LoaderParams *params, LoadHandle *handle);
// Initial values without parameters or handle.
void Classifier_Reset(ContentClassifier *classifier);
// Enters the charset part for a load whose type is known: final type = the
// handle's content type; state 7, or state 17 (done, charset settled) when
// that type is not text; XML types add NO_DETECT and XML_UTF8.
void Classifier_Setup(ContentClassifier *classifier);
// Runs states until done, until a state needs more data or until the
// budget is spent. 1 done, 0 not yet.
[[nodiscard]] int Classifier_Step(ContentClassifier *classifier);
// The media type decided from the name, declared, sniffed types and the
// control-byte verdict (state 6); does not write it anywhere.
int32_t Classifier_FinalType(const ContentClassifier *classifier);
// Fills a CharsetState for decoding: the final charset, else the detected
// one, else the "Content-Type:" charset, else the internal charset of the
// engine's default family; no charset (-1) when none of these exists.
void Classifier_GetCharset(const ContentClassifier *classifier, CharsetState *state);
