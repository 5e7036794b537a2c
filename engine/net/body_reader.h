// body_reader.h: reading a load's body as text while it arrives.
//
// A BodyReader sits between a LoadHandle and a consumer callback. Once the
// content classifier has chosen the charset, each newly received stretch of
// the body is converted into the internal charset and appended to a text
// buffer; the pending text is offered to the consumer, which takes what it
// can from the front. The consumer can give text back (push back), ask for
// the whole text again (restart bit, after a charset change) or move to a
// text position counted from the start (rewind). The raw read hands over
// the bytes unconverted, for binary formats.
//
//     ContentClassifier classifier;
//     Classifier_Init(&classifier, &ctx->loader_params, handle);
//     classifier.budget = CLASSIFIER_NO_BUDGET;
//     BodyReader reader;
//     BodyReader_Init(&reader, handle, consume, context, &charset_state, &classifier);
//     while (!(BodyReader_Status(&reader) & BODY_DONE)) { ... each engine step ... }
//     BodyReader_Free(&reader);
//
// PushBack and Rewind are called between reads, never from inside the
// consumer (the text buffer is locked while the consumer reads it).
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/net/content_classifier.h"
#include "engine/net/load_request.h"

// Status bits, and the consumer's result bits.
enum : int32_t {
    BODY_DONE = 1,      // the consumer wants nothing more / the reader has finished
    BODY_FAILED = 2,    // always together with BODY_DONE in the status
    BODY_RESTART = 4,   // consumer only: produce the whole text again from the start
};

// The consumer. bytes/*count: what is offered (bytes valid only during the
// call); on return *count = the bytes taken from the front. position: the
// reader's position; charset: the charset of the bytes (the internal one
// for text, -1 for raw bytes); final: 1 when the load is complete and its
// stream closed. Returns BODY_* bits.
typedef int32_t (*BodyConsumerFn)(LoadHandle *handle, const char *bytes, int32_t *count,
                                  int32_t position, CharsetId charset, int final, void *context);

struct BodyReader;
typedef int32_t (*BodyReadFn)(BodyReader *reader);
typedef void (*BodyFreeFn)(BodyReader *reader);
typedef int (*BodyPushBackFn)(BodyReader *reader, const char *bytes, int32_t count);
typedef int (*BodyRewindFn)(BodyReader *reader, int32_t count);

// One reader, owned by its user (usually inside a parse session). The
// charset state and the classifier belong to the user and must outlive
// the reader; the handle is borrowed.
struct BodyReader {
    int32_t status;             // BODY_DONE, BODY_FAILED; 0 still reading
    LoadHandle *handle;         // the load being read
    int32_t position;           // text (raw: body) bytes the consumer has taken; pushed-back bytes excluded
    BodyReadFn read;            // BodyReader_ReadText, or BodyReader_ReadRaw for binary content
    BodyFreeFn free;            // BodyReader_Free
    BodyConsumerFn consumer;    // null: the reader counts as done
    BodyPushBackFn push_back;   // BodyReader_PushBack
    BodyRewindFn rewind;        // BodyReader_Rewind
    void *context;              // passed to the consumer
    CharsetState *charset;      // the body's charset; its family gives the internal charset
    ContentClassifier *classifier;
    HeapHandle text;            // converted text not yet taken, null none
    int32_t text_length;        // bytes in text
    int32_t source_position;    // body bytes already converted
    CharsetDecoderState decoder; // the source decoder's state at source_position (ISO-2022-JP's set)
    int32_t pushed_back;        // bytes at the front of text that were pushed back, not yet retaken
};

// Fills the reader (text read installed) and sets up the classifier, which
// the caller has initialised with the handle; a forced charset of the
// handle becomes the classifier's. Returns 1.
int BodyReader_Init(BodyReader *reader, LoadHandle *handle, BodyConsumerFn consumer,
                    void *context, CharsetState *charset, ContentClassifier *classifier);
// Frees the text buffer.
void BodyReader_Free(BodyReader *reader);
// Runs the read operation once when the job has data (otherwise takes the
// job's done and failed bits once the load is complete); returns the
// status bits (0 still reading).
int32_t BodyReader_Status(BodyReader *reader);

// Converts what arrived and offers the pending text: the consumer's bits,
// 3 on failure, 0 when nothing could be offered (or the classifier is not
// done yet, or after a restart).
int32_t BodyReader_ReadText(BodyReader *reader);
// Offers the raw bytes from the position: the consumer's bits, or 0.
int32_t BodyReader_ReadRaw(BodyReader *reader);
// Puts text back in front of the pending text. 1, or 0 when out of memory
// (the status gains BODY_DONE | BODY_FAILED).
int BodyReader_PushBack(BodyReader *reader, const char *bytes, int32_t count);
// Converts the body again from its start and drops the first count bytes of
// text, which become the position. 1, or 0 when the conversion fails.
int BodyReader_Rewind(BodyReader *reader, int32_t count);

// The complete body converted into the internal charset, as a new string
// owned by the caller; empty while the load is in progress or without
// data; 0 when out of memory.
HandleString Loader_GetBodyText(LoadHandle *handle, CharsetState *charset,
                                ContentClassifier *classifier);
