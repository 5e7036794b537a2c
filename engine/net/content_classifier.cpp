// content_classifier.cpp: the content classifier's state machine.
//
// States 0 to 6 decide the media type, 7 to 16 the charset, 17 is done:
//
//   0 start -> 1        1 declared type -> 2 (text) or 3
//   2 markup sniffing   -> 4 on a type; else 3, or 4 when magic failed too
//   3 magic sniffing    -> 4 on a type; else 2, or 4 when markup failed too
//   4 pass -> 5         5 control-byte test -> 6
//   6 final type, written to the load, then Classifier_Setup -> 7 or 17
//   7, 9, 11, 13 charset decision (decided -> 17)
//   8 Unicode signature   10 declared charset   12 Unicode detection
//   14 detection family   15 family detection   16 last decision -> 17
//
// Invariants: a state step either moves the state on (returns 1) or
// answers "more data" (returns 0) and leaves everything as it was, so that
// it runs again on more bytes. A step that reads the body looks at no more
// than its window (the first w bytes); once the window is final (the load
// is complete or w bytes have come) an undecided answer becomes "nothing
// found" and the step moves on. The data buffer is locked only while a
// step reads it.
#include "engine/net/content_classifier.h"

#include <cassert>
#include <cstring>

#include "engine/base/charset_unicode.h"
#include "engine/base/handle_heap.h"
#include "engine/base/host_clock.h"
#include "engine/net/media_type.h"
#include "engine/net/sniff.h"

enum { DEFAULT_WINDOW = 4096, STEP_MORE_DATA = 0, STEP_MOVED = 1 };

// Built-in media type ids the type decision names beyond media_type.h's.
enum : int32_t {
    TYPE_RFC822 = 25, TYPE_WAP_XHTML = 40, TYPE_WMLC = 42, TYPE_SVG = 45,
    TYPE_WMV = 74, TYPE_WM = 78, TYPE_WMA = 79,
};

// ---------------------------------------------------------------- helpers

static uint32_t type_class(const ContentClassifier *c, int32_t type, uint32_t mask) {
    if (type < 0 || !c->params) return 0;
    return MediaTypes_HasClass((const MediaTypeRegistry *)c->params->media_types, type, mask);
}

static int32_t default_family(const ContentClassifier *c) {
    return c->params && c->params->charset_family ? *c->params->charset_family : FAMILY_NONE;
}

// The internal charset of a family 0..15, else -1.
static CharsetId family_internal(int32_t family) {
    return family >= 0 && family < CHARSET_FAMILY_COUNT ? InternalCharsetTable[family]
                                                        : CHARSET_NONE;
}

static ClassifierHookFn hook(const ContentClassifier *c, int which) {
    if (!c->params) return nullptr;
    return (ClassifierHookFn)c->params->markup_callbacks[which];
}

static void *host_hook(const ContentClassifier *c, int which) {
    return c->params ? c->params->host_callbacks[which] : nullptr;
}

// The body bytes a state looks at. Open locks the load's data buffer (when
// there is one); Close unlocks it.
struct Window {
    HeapHandle data;      // the load's data buffer, null when it has none
    const char *bytes;    // locked start of the data, null without a buffer
    int32_t length;       // bytes in the window
    int final;            // no more bytes will come into the window
};

// Window size by state (states without an entry look at 4096 bytes).
static int32_t window_size(const ContentClassifier *c) {
    switch (c->state) {
    case 3: return c->window_sizes[0];
    case 2: return c->window_sizes[1];
    case 5: return c->window_sizes[2];
    case 10: return c->window_sizes[3];
    case 15: return c->window_sizes[4];
    case 12: return c->window_sizes[5];
    default: return DEFAULT_WINDOW;
    }
}

static void window_open(const ContentClassifier *c, Window *w) {
    int32_t size = window_size(c);
    int32_t received = LoadHandle_GetReceivedLength(c->handle);
    int complete = LoadHandle_IsComplete(c->handle);
    if (received < 0) received = 0;
    if (size >= 0) {
        w->length = received < size ? received : size;
        w->final = complete || received >= size;
    } else {
        w->length = received;
        w->final = complete;
    }
    w->data = LoadHandle_GetData(c->handle);
    w->bytes = w->data ? (const char *)Heap_Lock(w->data) : nullptr;
    if (!w->data) w->length = 0;
}

static void window_close(Window *w) {
    if (w->data) Heap_Unlock(w->data);
    w->data = nullptr;
    w->bytes = nullptr;
}

// A body-reading step found no data buffer: with a final window the type
// states go on to the final type and the charset states to the last
// decision; otherwise the step waits for data.
static int no_buffer(ContentClassifier *c, const Window *w) {
    if (!w->final) return STEP_MORE_DATA;
    c->state = c->state <= 5 ? 6 : 16;
    return STEP_MOVED;
}

// ---------------------------------------------------------------- type part

// State 1: the name type, the declared type and whether a control-byte
// test is wanted; then on to markup (text) or magic sniffing.
static int step_declared_type(ContentClassifier *c) {
    int32_t name_type = -1;
    if (Loader_GetFileName(c->handle, nullptr, &name_type, FILE_NAME_CURRENT_URL |
                           FILE_NAME_DISPOSITION | FILE_NAME_MEDIA_TYPE) != 0)
        name_type = -1;
    c->name_type = name_type;
    int32_t declared = Loader_GetResponseMediaType(c->handle);
    int32_t declared_charset = Loader_GetResponseCharset(c->handle);
    if (declared == -1 || (declared == MEDIA_TEXT_PLAIN &&
                           (declared_charset == CHARSET_ISO_8859_1 || declared_charset == -1)))
        c->flags |= CLASSIFIER_WANT_CONTROL;
    c->declared_type = declared != -1 ? declared : name_type;
    if (c->declared_type != -1) {
        c->state = type_class(c, c->declared_type, MEDIA_CLASS_TEXT) ? 2 : 3;
        return STEP_MOVED;
    }
    // No declared type: the request's sniffing-order bits choose.
    uint32_t flags = c->handle->flags;
    uint32_t kind = flags & 0xfff000;
    uint32_t order = flags & (REQUEST_SNIFF_MAGIC | REQUEST_SNIFF_MARKUP);
    if (kind == 0x1000) c->state = order == REQUEST_SNIFF_MARKUP ? 2 : 3;
    else if (kind == 0x80000) c->state = 3;
    else c->state = 2;
    return STEP_MOVED;
}

// The byte-order test of markup sniffing on at least two bytes: a UTF-16
// byte-order mark (skipped) or a first code unit that is printable ASCII or
// white space in one byte order. Returns the bytes to skip; sets the
// Unicode charset when one is found.
static int32_t markup_byte_order(ContentClassifier *c, const char *bytes, int32_t length) {
    static const CharsetId orders[2] = {CHARSET_UTF16BE, CHARSET_UTF16LE};
    for (CharsetId id : orders) {
        DecodedChar ch = {};
        Charset_DecodeChar(&ch, bytes, length, id);
        if (ch.cls == CHARCLASS_UCS2_BOM) {
            c->unicode_charset = id;
            c->unicode_confidence = 100;
            return 2;
        }
    }
    const uint8_t *b = (const uint8_t *)bytes;
    uint32_t units[2] = {(uint32_t)b[0] << 8 | b[1], (uint32_t)b[1] << 8 | b[0]};
    for (int i = 0; i < 2; i++) {
        uint32_t u = units[i];
        if (u <= 0x7E && (u >= 0x20 || (u >= 0x09 && u <= 0x0D))) {
            c->unicode_charset = orders[i];
            c->unicode_confidence = 100;
            return 0;
        }
    }
    return 0;
}

// Runs the markup type hook (or the built-in sniffer) on the bytes, then,
// when that cannot decide, the host's text hook.
static int32_t sniff_markup(ContentClassifier *c, const char *bytes, int32_t length, int final) {
    ClassifierHookFn fn = hook(c, CLASSIFIER_TYPE_HOOK);
    int32_t type = fn ? fn(c, bytes, length, final) : Sniff_Markup((const uint8_t *)bytes, length);
    ClassifierHookFn text = (ClassifierHookFn)host_hook(c, CLASSIFIER_HOST_TEXT);
    if (type == -2 && text) type = text(c, bytes, length, final);
    return type;
}

// Markup sniffing of UTF-16 text: the window converted into UTF-8 in a
// temporary block. 0 when no block can be had (the caller waits as for
// more data, whether or not the window is final); else 1 with the result.
static int sniff_markup_utf16(ContentClassifier *c, const char *bytes, int32_t length, int final,
                              int32_t *result) {
    CharsetRange range = {bytes, length};
    int32_t size = Charset_Convert(nullptr, &range, CHARSET_UTF8, c->unicode_charset);
    char *temp = size >= 0 ? (char *)Heap_Alloc(size > 0 ? size : 1) : nullptr;
    if (!temp) return 0;
    range = {bytes, length};
    int32_t n = Charset_Convert(temp, &range, CHARSET_UTF8, c->unicode_charset);
    if (n >= 0) *result = sniff_markup(c, temp, n, final);
    Heap_Free(temp);
    return n >= 0;
}

// After a sniffing state found nothing: the other sniffer, unless it has
// already failed too.
static void sniff_failed(ContentClassifier *c, uint32_t own_flag, uint32_t other_flag,
                         int32_t other_state) {
    c->flags |= own_flag;
    c->state = (c->flags & other_flag) ? 4 : other_state;
}

// State 2: markup sniffing.
static int step_markup(ContentClassifier *c) {
    Window w;
    window_open(c, &w);
    if (!w.data) return no_buffer(c, &w);
    int32_t result = -2;
    int converted = 1;
    if (w.length >= 2) {
        int32_t skip = markup_byte_order(c, w.bytes, w.length);
        if (c->unicode_charset != -1)
            converted = sniff_markup_utf16(c, w.bytes + skip, w.length - skip, w.final, &result);
        else
            result = sniff_markup(c, w.bytes, w.length, w.final);
    }
    window_close(&w);
    if (!converted || (result == -2 && !w.final)) return STEP_MORE_DATA;
    if (result >= 0) {
        c->sniffed_type = result;
        c->state = 4;
    } else {
        sniff_failed(c, CLASSIFIER_MARKUP_FAILED, CLASSIFIER_MAGIC_FAILED, 3);
    }
    return STEP_MOVED;
}

// State 3: magic-number sniffing.
static int step_magic(ContentClassifier *c) {
    Window w;
    window_open(c, &w);
    if (!w.data) return no_buffer(c, &w);
    int32_t result = Sniff_Magic((const uint8_t *)w.bytes, w.length);
    window_close(&w);
    if (result == -2 && !w.final) return STEP_MORE_DATA;
    if (result >= 0) {
        c->sniffed_type = result;
        c->state = 4;
    } else {
        sniff_failed(c, CLASSIFIER_MAGIC_FAILED, CLASSIFIER_MARKUP_FAILED, 2);
    }
    return STEP_MOVED;
}

// State 5: binary control bytes in an undeclared or plain-text body make
// it application/octet-stream.
static int step_control_bytes(ContentClassifier *c) {
    if (c->sniffed_type != -1 || !(c->flags & CLASSIFIER_WANT_CONTROL) ||
        c->unicode_charset != -1) {
        c->state = 6;
        return STEP_MOVED;
    }
    Window w;
    window_open(c, &w);
    if (!w.data) return no_buffer(c, &w);
    int binary = 0;
    for (int32_t i = 0; i < w.length && !binary; i++) {
        uint8_t b = (uint8_t)w.bytes[i];
        binary = b < 0x09 || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1E);
    }
    window_close(&w);
    if (!binary && !w.final) return STEP_MORE_DATA;
    c->control_verdict = binary ? MEDIA_OCTET_STREAM : -1;
    c->state = 6;
    return STEP_MOVED;
}

static int is_asf_family(int32_t type) {
    return type == TYPE_WMV || type == MEDIA_ASF || type == TYPE_WM || type == TYPE_WMA;
}

// The sniffed type as a candidate, after the rules that distrust or
// refine it for some declared types.
static int32_t sniffed_candidate(const ContentClassifier *c) {
    int32_t n = c->name_type, d = c->declared_type, s = c->sniffed_type;
    if (type_class(c, d, MEDIA_CLASS_MULTIPART) || d == TYPE_RFC822 || d == MEDIA_PDF || d == TYPE_WMLC)
        return -1;
    if (d == TYPE_SVG || n == TYPE_SVG) s = s == MEDIA_GZIP ? -1 : s;
    else if (d == TYPE_WAP_XHTML) return -1;
    else if (d == MEDIA_OCTET_STREAM && n == MEDIA_WBMP) return MEDIA_WBMP;
    if (s == MEDIA_ASF) {
        if (is_asf_family(d)) return d;
        if (is_asf_family(n)) return n;
    }
    return s;
}

int32_t Classifier_FinalType(const ContentClassifier *c) {
    int32_t n = c->name_type, d = c->declared_type, s = c->sniffed_type;
    if (c->control_verdict == MEDIA_OCTET_STREAM) return n != -1 ? n : MEDIA_OCTET_STREAM;
    if (d >= MEDIA_BUILTIN_COUNT) return d;
    if (s >= MEDIA_BUILTIN_COUNT) return s;
    int32_t cand = sniffed_candidate(c);
    int cand_text = cand != -1 && type_class(c, cand, MEDIA_CLASS_TEXT);
    int cand_xml = cand != -1 && type_class(c, cand, MEDIA_CLASS_XML);
    int32_t t;
    if (cand != -1 && !cand_text) {
        t = cand;
    } else {
        int32_t declared = c->handle ? Loader_GetResponseMediaType(c->handle) : -1;
        if (declared != -1) t = declared;
        else if (cand != -1 && !(cand_text && cand_xml)) t = cand;
        else t = n != -1 ? n : cand;
    }
    if (t != -1 && type_class(c, t, MEDIA_CLASS_TEXT)) {
        if (!type_class(c, t, MEDIA_CLASS_XML) || !cand_text) return t;
        if (cand_xml) return cand;
        if (type_class(c, cand, MEDIA_CLASS_HTML)) return MEDIA_XHTML;
        return t;
    }
    return cand == -1 || cand_text ? t : cand;
}

// The decided type becomes the content type of the job's stream, which
// marks the type known.
static void write_type(LoadHandle *handle, int32_t type) {
    if (handle->job) LoadJob_SetMediaType(handle->job, type);
}

// State 6: the final type goes into the load, then the charset part is
// set up for it.
static int step_final_type(ContentClassifier *c) {
    ClassifierTypeDecisionFn decide = (ClassifierTypeDecisionFn)host_hook(c, CLASSIFIER_HOST_TYPE);
    int32_t type = decide ? decide(c, 1) : -2;
    c->final_type = type != -2 ? type : Classifier_FinalType(c);
    write_type(c->handle, c->final_type);
    Classifier_Setup(c);
    return STEP_MOVED;
}

// ---------------------------------------------------------------- charset part

static void settle(ContentClassifier *c, CharsetId charset) {
    c->final_charset = charset;
    c->flags |= CLASSIFIER_DONE | CLASSIFIER_CHARSET_SETTLED;
    c->state = CLASSIFIER_STATE_DONE;
}

// The last pass (state 16) after forced, declared, signature and parent
// charsets left nothing: markup charset, Unicode and family detection,
// then defaults.
static CharsetId last_decision(const ContentClassifier *c) {
    CharsetId m = c->markup_charset, det = c->detected_charset;
    int det_sure = det != -1 && c->detected_confidence >= 97;
    if (m != -1 && !(Charset_FamilyOf(m) == FAMILY_UNICODE && m != CHARSET_UTF8)) {
        int overruled = det_sure && Charset_FamilyOf(det) == Charset_FamilyOf(m) && det != m;
        if (!overruled) return m;
    }
    if (c->unicode_charset != -1 && c->unicode_confidence == 100 && !det_sure)
        return c->unicode_charset;
    if (det != -1) return det;
    if (c->flags & CLASSIFIER_XML_UTF8) return CHARSET_UTF8;
    if (auto decide = (ClassifierCharsetDecisionFn)host_hook(c, CLASSIFIER_HOST_CHARSET)) {
        Window w;
        window_open(c, &w);
        CharsetId id = decide(c, w.bytes, w.length);
        window_close(&w);
        if (id >= 0) return id;
    }
    CharsetId id = family_internal(c->detection_family);
    if (id == -1) id = family_internal(default_family(c));
    return id;
}

// States 7, 9, 11, 13 and 16.
static int step_decide(ContentClassifier *c) {
    if (c->state == CLASSIFIER_STATE_CHARSET && (c->flags & CLASSIFIER_CHARSET_SETTLED)) {
        c->state = CLASSIFIER_STATE_DONE;
        return STEP_MOVED;
    }
    CharsetId d = c->forced_charset;
    if (d < 0 && c->params) d = c->params->word2;
    if (d < 0) {
        if (c->state == CLASSIFIER_STATE_CHARSET) {
            d = Loader_GetResponseCharset(c->handle);
            if (d < 0) d = c->element_charset;
        }
        if (d < 0) d = c->signature_charset;
        if (d < 0 && c->state >= 9) d = c->parent_charset;
    }
    if (d < 0 && c->state == 16) d = last_decision(c);
    if (d >= 0 || c->state == 16) settle(c, d < 0 ? CHARSET_NONE : d);
    else c->state++;
    return STEP_MOVED;
}

// State 8: a byte-order mark, or a zero byte beside a non-zero one at the
// start of the body.
static int step_signature(ContentClassifier *c) {
    static const CharsetId marks[3] = {CHARSET_UTF16BE, CHARSET_UTF16LE, CHARSET_UTF8};
    Window w;
    window_open(c, &w);
    if (!w.data) return no_buffer(c, &w);
    CharsetId found = -1;
    for (CharsetId id : marks) {
        DecodedChar ch = {};
        if (w.length <= 0) break;
        Charset_DecodeChar(&ch, w.bytes, w.length, id);
        if (ch.cls == CHARCLASS_UCS2_BOM || ch.cls == CHARCLASS_UTF8_BOM) {
            found = id;
            break;
        }
    }
    if (found == -1 && w.length > 2) {
        uint8_t b0 = (uint8_t)w.bytes[0], b1 = (uint8_t)w.bytes[1];
        if (b0 == 0 && b1 != 0) found = CHARSET_UTF16BE;
        else if (b0 != 0 && b1 == 0) found = CHARSET_UTF16LE;
    }
    int32_t length = w.length;
    window_close(&w);
    if (found == -1 && length < 3 && !w.final) return STEP_MORE_DATA;
    c->signature_charset = found;
    c->state = 9;
    return STEP_MOVED;
}

// State 10: the charset the document declares, through the markup hook.
static int step_declared_charset(ContentClassifier *c) {
    if (c->flags & CLASSIFIER_MARKUP_GIVEN) {
        c->state = 11;
        return STEP_MOVED;
    }
    Window w;
    window_open(c, &w);
    if (!w.data) return no_buffer(c, &w);
    ClassifierHookFn fn = hook(c, CLASSIFIER_CHARSET_HOOK);
    int32_t result = fn ? fn(c, w.bytes, w.length, w.final) : -1;
    window_close(&w);
    if (result == -2 && !w.final) return STEP_MORE_DATA;
    c->markup_charset = result < 0 ? CHARSET_NONE : result;
    c->state = 11;
    return STEP_MOVED;
}

// States 12 and 15: a charset detector over the window.
static int step_detect(ContentClassifier *c, int32_t family, int32_t *charset,
                       int32_t *confidence) {
    if (c->flags & CLASSIFIER_NO_DETECT) {
        c->state++;
        return STEP_MOVED;
    }
    Window w;
    window_open(c, &w);
    if (!w.data) return no_buffer(c, &w);
    int32_t conf = 0;
    CharsetId id = Charset_DetectInFamily(family, w.bytes, w.length, w.final, &conf);
    window_close(&w);
    if (id == -2 && !w.final) return STEP_MORE_DATA;
    *charset = id < 0 ? CHARSET_NONE : id;
    *confidence = id < 0 ? 0 : conf;
    c->state++;
    return STEP_MOVED;
}

// State 14: the family the family detector runs in.
static int step_detection_family(ContentClassifier *c) {
    int32_t family = FAMILY_NONE;
    int chosen = 0;
    if (c->markup_charset != -1) {
        family = Charset_FamilyOf(c->markup_charset);
        if (family != FAMILY_UNICODE)
            chosen = 1;
        else if (c->markup_charset == c->unicode_charset && c->unicode_confidence > 90)
            chosen = 1;
    }
    if (!chosen) {
        CharsetId declared = Loader_GetResponseCharset(c->handle);
        if (declared != -1) {
            family = Charset_FamilyOf(declared);
        } else {
            family = c->params ? c->params->word3 : FAMILY_NONE;
            if (family == FAMILY_NONE) family = default_family(c);
            if (family == FAMILY_NONE) family = FAMILY_WESTERN;
        }
    }
    c->detection_family = family;
    c->state = 15;
    return STEP_MOVED;
}

// Runs the current state once: STEP_MOVED or STEP_MORE_DATA.
static int run_state(ContentClassifier *c) {
    switch (c->state) {
    case 0: c->state = 1; return STEP_MOVED;
    case 1: return step_declared_type(c);
    case 2: return step_markup(c);
    case 3: return step_magic(c);
    case 4: c->state = 5; return STEP_MOVED;
    case 5: return step_control_bytes(c);
    case 6: return step_final_type(c);
    case 7: case 9: case 11: case 13: case 16: return step_decide(c);
    case 8: return step_signature(c);
    case 10: return step_declared_charset(c);
    case 12: return step_detect(c, FAMILY_UNICODE, &c->unicode_charset, &c->unicode_confidence);
    case 14: return step_detection_family(c);
    case 15: return step_detect(c, c->detection_family, &c->detected_charset,
                                &c->detected_confidence);
    default: assert(0 && "classifier state out of range"); c->state = CLASSIFIER_STATE_DONE;
             return STEP_MOVED;
    }
}

// ---------------------------------------------------------------- interface

void Classifier_Reset(ContentClassifier *c) {
    memset(c, 0, sizeof *c);
    c->forced_charset = -1;
    c->name_type = c->declared_type = c->sniffed_type = c->control_verdict = -1;
    c->final_type = c->detection_family = c->markup_charset = -1;
    c->detected_charset = c->unicode_charset = c->final_charset = -1;
    c->signature_charset = c->parent_charset = c->element_charset = -1;
    for (int32_t &size : c->window_sizes) size = DEFAULT_WINDOW;
}

void Classifier_Init(ContentClassifier *c, const LoaderParams *params, LoadHandle *handle) {
    Classifier_Reset(c);
    c->params = params;
    c->handle = handle;
    if (params)
        for (int i = 0; i < CLASSIFIER_WINDOWS; i++) c->window_sizes[i] = params->sizes[i];
}

void Classifier_Setup(ContentClassifier *c) {
    c->final_type = LoadHandle_GetContentType(c->handle);
    c->state = CLASSIFIER_STATE_CHARSET;
    if (c->final_type < 0 || !type_class(c, c->final_type, MEDIA_CLASS_TEXT)) {
        c->state = CLASSIFIER_STATE_DONE;
        c->flags |= CLASSIFIER_DONE | CLASSIFIER_CHARSET_SETTLED;
    } else if (type_class(c, c->final_type, MEDIA_CLASS_XML)) {
        c->flags |= CLASSIFIER_NO_DETECT | CLASSIFIER_XML_UTF8;
    }
}

int Classifier_Step(ContentClassifier *c) {
    if (c->flags & CLASSIFIER_DONE) return 1;
    assert(c->handle && "classifier stepped without a load");
    if (!LoadHandle_IsComplete(c->handle) && !(c->handle->job && (c->handle->job->flags & JOB_HAS_DATA))) return 0;
    uint32_t start = GetTickCount();
    while (c->state != CLASSIFIER_STATE_DONE) {
        if (run_state(c) == STEP_MORE_DATA) break;
        if ((int64_t)(uint32_t)(GetTickCount() - start) >= c->budget) break;
    }
    if (c->state != CLASSIFIER_STATE_DONE) return 0;
    c->flags |= CLASSIFIER_DONE;
    return 1;
}

void Classifier_GetCharset(const ContentClassifier *c, CharsetState *state) {
    state->default_family = c->params ? c->params->charset_family : nullptr;
    state->id = CHARSET_NONE;
    state->family = FAMILY_NONE;
    CharsetId id = c->final_charset;
    if (id < 0) id = c->detected_charset;
    if (id < 0 && c->handle) id = Loader_GetResponseCharset(c->handle);
    if (id < 0) id = family_internal(default_family(c));
    if (id != CHARSET_NONE) CharsetState_Set(state, id);
}
