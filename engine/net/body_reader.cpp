// body_reader.cpp: a load's body as text in the internal charset.
//
// The reader keeps one movable text buffer: converted text that the
// consumer has not taken yet, with any pushed-back text at its front.
// Invariants:
//   1. source_position <= the bytes received; the body bytes before it have
//      been converted (an incomplete character at the end of a stretch
//      stays unconverted until more bytes come); decoder holds the source
//      decoder's state there, and both start again from 0 together.
//   2. 0 <= pushed_back <= text_length; position counts only text that came
//      from the body, so taking pushed-back text does not move it.
//   3. The text buffer exists from the first text read until done,
//      restart, or free; it is locked only while it is read or written.
#include "engine/net/body_reader.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "engine/base/charset_text.h"

// ---------------------------------------------------------------- helpers

static int32_t fail(BodyReader *r) {
    r->status |= BODY_DONE | BODY_FAILED;
    return BODY_DONE | BODY_FAILED;
}

static uint32_t job_flags(const BodyReader *r) {
    return r->handle->job ? r->handle->job->flags : 0;
}

// The load is complete and its stream is closed: no more bytes will come.
static int is_final(const BodyReader *r) {
    return LoadHandle_IsComplete(r->handle) && !(job_flags(r) & JOB_STREAM_OPEN);
}

static void drop_text(BodyReader *r) {
    Heap_FreeHandleAndBlock(r->text);
    r->text = nullptr;
    r->text_length = 0;
    r->pushed_back = 0;
}

// Makes the text buffer hold at least size bytes (creating it when there
// is none). 1, or 0 with the buffer unchanged.
static int reserve_text(BodyReader *r, int32_t size) {
    if (!r->text) {
        r->text = Heap_AllocHandle(size, 0);
        return r->text != nullptr;
    }
    if (Heap_HandleSize(r->text) >= size) return 1;
    return Heap_ResizeHandle(r->text, size);
}

// The sink of convert(): the text buffer, grown behind the text it holds
// and locked from the first reserve to the end of the conversion.
struct TextSink {
    BodyReader *r;
    int locked;
};

static char *reserve_in_text(void *owner, int32_t written, int32_t need, int32_t wanted, int32_t *room) {
    TextSink *sink = (TextSink *)owner;
    BodyReader *r = sink->r;
    if (sink->locked) Heap_Unlock(r->text);
    sink->locked = 0;
    int64_t used = (int64_t)r->text_length + written;
    if ((used + wanted > INT32_MAX || !reserve_text(r, (int32_t)(used + wanted))) &&
        (used + need > INT32_MAX || !reserve_text(r, (int32_t)(used + need))))
        return nullptr;
    char *text = (char *)Heap_Lock(r->text);
    sink->locked = 1;
    int64_t free_bytes = Heap_HandleSize(r->text) - used;
    *room = free_bytes > INT32_MAX ? INT32_MAX : (int32_t)free_bytes;
    return text + used;
}

// Converts the body bytes from the source position up to what has been
// received and appends them to the text buffer, in one pass (a charset
// state without a family has no internal charset to convert into: its
// bytes are copied unchanged). 0, or 3 on failure (no data buffer, no
// memory, no conversion route).
static int32_t convert(BodyReader *r) {
    int32_t received = LoadHandle_GetReceivedLength(r->handle);
    HeapHandle data = LoadHandle_GetData(r->handle);
    if (!data) return fail(r);
    if (received <= r->source_position) return 0;
    const char *bytes = (const char *)Heap_Lock(data);
    CharsetRange range = {bytes + r->source_position, received - r->source_position, &r->decoder};
    int32_t written;
    if (r->charset->family != FAMILY_NONE) {
        TextSink owner = {r, 0};
        CharsetSink sink = {reserve_in_text, &owner};
        written = Charset_ConvertInto(&sink, &range, CharsetState_InternalCharset(r->charset), r->charset->id);
        if (owner.locked) Heap_Unlock(r->text);
    } else if ((int64_t)r->text_length + range.length <= INT32_MAX &&
               reserve_text(r, r->text_length + range.length)) {
        char *text = (char *)Heap_Lock(r->text);
        memcpy(text + r->text_length, range.bytes, (size_t)range.length);
        Heap_Unlock(r->text);
        written = range.length;
    } else {
        written = -1;
    }
    if (written >= 0) {
        r->text_length += written;
        r->source_position += range.length;
    }
    Heap_Unlock(data);
    return written >= 0 ? 0 : fail(r);
}

// Removes the first count bytes of text and shrinks the buffer to the rest.
static void take_text(BodyReader *r, int32_t count) {
    assert(count > 0 && count <= r->text_length);
    char *text = (char *)Heap_Lock(r->text);
    memmove(text, text + count, (size_t)(r->text_length - count));
    Heap_Unlock(r->text);
    r->text_length -= count;
    (void)Heap_ResizeHandle(r->text, r->text_length);   // shrinking; a refusal keeps the larger block
}

// ---------------------------------------------------------------- reading

int32_t BodyReader_ReadText(BodyReader *r) {
    if (r->charset->id < 0) {
        int step = Classifier_Step(r->classifier);
        if (step != 1) return step;
        Classifier_GetCharset(r->classifier, r->charset);
    }
    int32_t received = LoadHandle_GetReceivedLength(r->handle);
    if (r->source_position > received) r->source_position = received;
    if (!r->text && !reserve_text(r, received > 0 ? received : 0)) return fail(r);
    if (received > r->source_position) {
        int32_t result = convert(r);
        if (result != 0) return result;
    }
    int final = is_final(r);
    if (r->text_length == 0 && !final) return 0;

    int32_t count = r->text_length;
    const char *text = (const char *)Heap_Lock(r->text);
    int32_t result = r->consumer(r->handle, text, &count, r->position,
                                 CharsetState_InternalCharset(r->charset), final, r->context);
    Heap_Unlock(r->text);
    assert(count >= 0 && count <= r->text_length);

    if (result & BODY_RESTART) {
        drop_text(r);
        r->source_position = 0;
        r->decoder = CharsetDecoderState{};
        r->position = 0;
        return 0;
    }
    r->status |= result & (BODY_DONE | BODY_FAILED);
    if (result & BODY_DONE) {
        drop_text(r);
    } else if (count > 0) {
        r->pushed_back -= count;
        if (r->pushed_back < 0) {
            r->position -= r->pushed_back;
            r->pushed_back = 0;
        }
        take_text(r, count);
    }
    return result;
}

int32_t BodyReader_ReadRaw(BodyReader *r) {
    int32_t available = LoadHandle_GetReceivedLength(r->handle) - r->position;
    int final = is_final(r);
    if (available <= 0 && !final) return 0;
    if (available < 0) available = 0;
    HeapHandle data = LoadHandle_GetData(r->handle);
    if (!data) available = 0;
    const char *bytes = data ? (const char *)Heap_Lock(data) : nullptr;
    int32_t count = available;
    int32_t result = r->consumer(r->handle, bytes ? bytes + r->position : nullptr, &count,
                                 r->position, CHARSET_NONE, final, r->context);
    if (data) Heap_Unlock(data);
    assert(count >= 0 && count <= available);
    r->position += count;
    r->status |= result & (BODY_DONE | BODY_FAILED);
    return result;
}

int BodyReader_PushBack(BodyReader *r, const char *bytes, int32_t count) {
    if (count < 1) return 1;
    if (count > INT32_MAX - r->text_length || !reserve_text(r, r->text_length + count)) {
        fail(r);
        return 0;
    }
    char *text = (char *)Heap_Lock(r->text);
    memmove(text + count, text, (size_t)r->text_length);
    memcpy(text, bytes, (size_t)count);
    Heap_Unlock(r->text);
    r->text_length += count;
    r->pushed_back += count;
    return 1;
}

int BodyReader_Rewind(BodyReader *r, int32_t count) {
    r->position = 0;
    r->text_length = 0;
    r->source_position = 0;
    r->decoder = CharsetDecoderState{};
    r->pushed_back = 0;
    if (LoadHandle_GetReceivedLength(r->handle) > 0 && convert(r) != 0) return 0;
    if (count >= 1 && r->text_length > 0) {
        // Text not received yet cannot be skipped: the position stays at
        // the text that exists.
        int32_t drop = count < r->text_length ? count : r->text_length;
        take_text(r, drop);
        r->position = drop;
    }
    return 1;
}

// ---------------------------------------------------------------- life cycle

int BodyReader_Init(BodyReader *r, LoadHandle *handle, BodyConsumerFn consumer, void *context,
                    CharsetState *charset, ContentClassifier *classifier) {
    memset(r, 0, sizeof *r);
    r->handle = handle;
    r->read = BodyReader_ReadText;
    r->free = BodyReader_Free;
    r->consumer = consumer;
    r->push_back = BodyReader_PushBack;
    r->rewind = BodyReader_Rewind;
    r->context = context;
    r->charset = charset;
    r->classifier = classifier;
    Classifier_Setup(classifier);
    CharsetId forced = handle->forced_charset;
    if (forced >= 0) classifier->forced_charset = forced;
    return 1;
}

void BodyReader_Free(BodyReader *r) {
    drop_text(r);
}

int32_t BodyReader_Status(BodyReader *r) {
    if (!r->consumer) return BODY_DONE;
    if (r->status & BODY_DONE) return r->status;
    if ((job_flags(r) & JOB_HAS_DATA))
        (void)r->read(r);
    else if (LoadHandle_IsComplete(r->handle))
        r->status |= job_flags(r) & (JOB_DONE | JOB_FAILED);
    return r->status & (BODY_DONE | BODY_FAILED);
}

// ---------------------------------------------------------------- whole body

HandleString Loader_GetBodyText(LoadHandle *handle, CharsetState *charset,
                                ContentClassifier *classifier) {
    HandleString string = HStr_Create(nullptr, 0);
    if (!string) return nullptr;
    HeapHandle data = LoadHandle_GetData(handle);
    if (!LoadHandle_IsComplete(handle) || !data || LoadHandle_GetContentLength(handle) == 0)
        return string;
    if (charset->id < 0 && Classifier_Step(classifier) == 1)
        Classifier_GetCharset(classifier, charset);
    int32_t length = LoadHandle_GetReceivedLength(handle);
    StrBuf buffer;
    StrBuf_Begin(string, &buffer);
    const char *bytes = (const char *)Heap_Lock(data);
    int ok;
    if (charset->id >= 0 && charset->family != FAMILY_NONE)
        ok = StrBuf_AppendConverted(string, &buffer, bytes, length,
                                    CharsetState_InternalCharset(charset), charset->id, nullptr);
    else
        ok = StrBuf_AppendBytes(string, &buffer, bytes, length);
    Heap_Unlock(data);
    StrBuf_End(string, &buffer);
    if (!ok) {
        Heap_FreeHandleAndBlock(string);
        return nullptr;
    }
    return string;
}
