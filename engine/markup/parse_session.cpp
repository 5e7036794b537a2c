// parse_session.cpp: builder records and parse sessions.
#include "engine/markup/parse_session.h"
#include "engine/base/status.h"

#include <cstring>

#include "engine/core/content_registry.h"
#include "engine/core/engine_context.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"

// Binds a builder record to one load and one tree and carries the body text to the builder. A
// begin prepares the classifier, and on a first build the charset state and decoder too, then
// opens the body reader and calls the builder's start. Text then arrives through
// ParseSession_ReaderData, which passes it to ParseSession_Feed and turns the builder's status
// into reader bits. A null builder pointer marks an unbound session: feeding one fails, and ending
// one does nothing.
void DocumentBuilder_InitBase(DocumentBuilder *builder, EngineContext *engine,
                              const TextDecoder *decoder_settings, const LoaderParams *charset_settings,
                              NamespaceRegistry *vocabularies, const int32_t *step_budget)
{
    // Clears the common record only. Slots must be set after this call, and fields that a builder
    // kind adds behind the common part are not zeroed here.
    std::memset(builder, 0, sizeof *builder);
    builder->default_family = charset_settings ? charset_settings->charset_family : nullptr;
    builder->charset_word = charset_settings ? charset_settings->word2 : -1;
    builder->engine = engine;
    builder->step_budget = step_budget;
    builder->decoder_settings = decoder_settings;
    builder->charset_settings = charset_settings;
    builder->vocabularies = vocabularies;
}

// Classifier words that a begin starts from: no charset yet, no budget limit.
static void classifier_begin(ParseSession *s, int reset_charsets)
{
    if (reset_charsets) {
        s->classifier.forced_charset = CHARSET_NONE;
        s->classifier.detected_charset = CHARSET_NONE;
    }
    s->classifier.budget = CLASSIFIER_NO_BUDGET;
}

// Steps 7 and 8 of both begins: the body reader, then the builder's start.
static int start_reading(ParseSession *s, DocumentBuilder *builder, LoadHandle *load,
                         PageDocument *page_document, DocumentTree *tree, int continued)
{
    if (!BodyReader_Init(&s->reader, load, nullptr, nullptr, &s->charset, &s->classifier)) {
        Classifier_Reset(&s->classifier);
        s->state = 0;
        s->builder = nullptr;
        return 0;
    }
    if (builder->start(s, builder, load, page_document, tree, continued))
        return 1;
    // The reader is already open when start refuses, so it is released here. ParseSession_End will
    // not do it, because the null builder makes it return at once, and the builder's end slot is
    // not called either.
    if (s->reader.free)
        s->reader.free(&s->reader);
    Classifier_Reset(&s->classifier);
    s->state = 0;
    s->builder = nullptr;
    return 0;
}

// Assigning the state outright also drops a SESSION_ABORTED bit left by an earlier build. Charset,
// decoder and hook are left alone, which is what lets a continued build keep them.
static void bind(ParseSession *s, DocumentBuilder *builder, LoadHandle *load, PageDocument *page_document,
                 DocumentTree *tree)
{
    s->builder = builder;
    s->state = SESSION_ACTIVE;
    s->load = load;
    s->content_type = load ? LoadHandle_GetContentType(load) : -1;
    s->page_document = page_document;
    s->tree = tree;
    s->write_depth = 0;
    s->feed_base = 0;
}

int ParseSession_Begin(ParseSession *s, DocumentBuilder *builder, LoadHandle *load,
                       PageDocument *page_document, DocumentTree *tree)
{
    if (!builder || !builder->start || !load)
        return 0;
    bind(s, builder, load, page_document, tree);
    s->hook = nullptr;
    Classifier_Init(&s->classifier, builder->charset_settings, load);
    classifier_begin(s, 1);
    s->charset = CharsetState{builder->default_family, CHARSET_NONE, FAMILY_NONE};
    if (builder->decoder_settings) {
        TextDecoder_Init(&s->decoder, builder->decoder_settings);
        // The decoder is a copy of settings that sessions share. These three are cleared so that
        // the session inherits none of them; the builder's init, called below, can put in its own.
        s->decoder.lookup = nullptr;
        s->decoder.custom = nullptr;
        s->decoder.encoder = nullptr;
    } else {
        std::memset(&s->decoder, 0, sizeof s->decoder);
    }
    s->decoder.owner = s;
    if (builder->init)
        builder->init(s, -1, &s->decoder);
    // init and hook_factory both come before start_reading, so the builder's start finds the
    // decoder and the hook ready.
    if (builder->hook_factory)
        s->hook = (const DocumentTypeRecord *)builder->hook_factory(s, -1, 0);
    return start_reading(s, builder, load, page_document, tree, 0);
}

// Skips init and hook_factory, so the hook of the earlier build stays as well, and tells the
// builder's start through its last argument that this is a continuation.
int ParseSession_BeginContinued(ParseSession *s, DocumentBuilder *builder, LoadHandle *load,
                                PageDocument *page_document, DocumentTree *tree, int keep_charset)
{
    if (!builder || !builder->start || !load)
        return 0;
    // A session that never began or has ended has no charset words worth keeping. The test must
    // come before bind, which sets the builder.
    if (!s->builder)
        keep_charset = 0;
    bind(s, builder, load, page_document, tree);
    Classifier_Init(&s->classifier, builder->charset_settings, load);
    classifier_begin(s, !keep_charset);
    return start_reading(s, builder, load, page_document, tree, 1);
}

void ParseSession_End(ParseSession *s)
{
    if (!s->builder)
        return;
    // The builder ends first, while the reader and the classifier still exist.
    if (s->builder->end)
        s->builder->end(s);
    // An aborted session's reader and classifier are not touched here. The aborted bit itself
    // survives this call, since only SESSION_ACTIVE is cleared below.
    if (!(s->state & SESSION_ABORTED)) {
        if (s->reader.free)
            s->reader.free(&s->reader);
        Classifier_Reset(&s->classifier);
    }
    s->builder = nullptr;
    s->state &= ~SESSION_ACTIVE;
}

// WML decks other than the text type decide their tree's charset themselves.
static int takes_session_charset(const ParseSession *s)
{
    EngineContext *ctx = s->builder->engine;
    if (!ctx || s->content_type == MEDIA_WML)
        return 1;
    return !MediaTypes_HasClass(&ctx->media_types, s->content_type, MEDIA_CLASS_WML);
}

int32_t ParseSession_Feed(ParseSession *s, const char *bytes, int32_t length, int32_t base,
                          CharsetId charset, int input_ended, int32_t *consumed)
{
    if (!s->builder || !s->builder->feed) {
        *consumed = -1;
        return FEED_FAILED;
    }
    s->feed_base = base;
    DocumentTree *tree = s->tree;
    // A negative charset means the tree has none yet. It is set before the feed slot runs, so the
    // builder adds its first text to a tree whose charset is known.
    if (tree && tree->charset < 0 && takes_session_charset(s)) {
        tree->charset = CharsetState_InternalCharset(&s->charset);
        tree->source_charset = s->charset.id;
    }
    int32_t used = 0;
    int32_t status = s->builder->feed(s, bytes, length, charset, input_ended, &used);
    if (tree && used > 0 && s->write_depth == 0) {
        // The base moves to the end of what this feed used, when that lies
        // beyond what the caller had already accounted for.
        int64_t end = (int64_t)base + used;
        // With base 1000 and 200 bytes used the end is 1200: a source_base of 1100 moves up to it,
        // one of 1300 stays. The 64-bit sum cannot wrap, and an end above INT32_MAX leaves the
        // base as it was.
        if (end > tree->source_base && end <= INT32_MAX)
            tree->source_base = (int32_t)end;
    }
    *consumed = used;
    // The end of the document's own source is a coarse point that is always
    // checked; a fragment's or a write's end is paced like any other feed.
    Document_CheckIfOn(tree, input_ended != 0 && s->write_depth == 0);
    return status;
}

void ParseSession_FixCharset(ParseSession *s)
{
    DocumentTree *tree = s->tree;
    if (!tree || (tree->flags & TREE_CHARSET_FIXED))
        return;
    // Replaces whatever charset ParseSession_Feed gave the tree earlier; the flag then turns later
    // calls into no-ops.
    tree->source_charset = s->charset.id;
    tree->charset = CharsetState_InternalCharset(&s->charset);
    tree->flags |= TREE_CHARSET_FIXED;
}

int ParseSession_ChangeCharset(ParseSession *s, CharsetId id)
{
    if (id < 0)
        return 0;
    // With no charset chosen yet there is nothing to contradict, so the declared one is taken
    // without looking at the text.
    if (s->charset.id < 0) {
        CharsetState_Set(&s->charset, id);
        return 1;
    }
    // A charset from the transport (forced or served) wins.
    if (s->classifier.forced_charset != CHARSET_NONE ||
        (s->load && Loader_GetResponseCharset(s->load) != CHARSET_NONE))
        return 0;
    if (s->classifier.detected_charset != CHARSET_NONE || id == s->charset.id)
        return 0;
    if (Charset_FamilyOf(id) == Charset_FamilyOf(s->charset.id))
        return 0;
    // Does the load's text bear the declaration out?
    ContentClassifier probe;
    // A separate classifier does the check, so the session's own classifier words stay as they are
    // if the declaration is turned down.
    Classifier_Init(&probe, s->builder ? s->builder->charset_settings : nullptr, s->load);
    probe.budget = CLASSIFIER_NO_BUDGET;
    probe.forced_charset = CHARSET_NONE;
    probe.detected_charset = CHARSET_NONE;
    probe.markup_charset = id;
    probe.flags |= CLASSIFIER_MARKUP_GIVEN;
    Classifier_Setup(&probe);
    (void)Classifier_Step(&probe);
    CharsetId verdict = probe.final_charset;
    Classifier_Reset(&probe);
    // Only a verdict equal to the declared charset counts. If the probe arrives at some third
    // charset, the session keeps its current one.
    if (verdict != id)
        return 0;
    CharsetState_Set(&s->charset, id);
    return 1;
}

int32_t ParseSession_DecodeValue(ParseSession *s, char *out, const char *text, int32_t length,
                                 CharsetId source, CharsetId target, int32_t context)
{
    if (context < 0 || context >= DECODER_OPTION_WORDS)
        return ST_INVALID;
    if (s)
        return Scanner_DecodeText(&s->decoder, out, text, length, source, target,
                                  s->decoder.options[context] | DECODE_ATTRIBUTE);
    TextDecoder plain;
    std::memset(&plain, 0, sizeof plain);
    // Only the first five words are listed and the rest are zero, so context 7 decodes with
    // DECODE_ATTRIBUTE alone.
    static const uint32_t kDefaults[DECODER_OPTION_WORDS] = {0x48, 0, 0x8, 0x180, 0x180};
    std::memcpy(plain.options, kDefaults, sizeof kDefaults);
    return Scanner_DecodeText(&plain, out, text, length, source, target, plain.options[context] | DECODE_ATTRIBUTE);
}

VocabularyRecord *Vocab_Descriptor(const void *owner, int32_t index)
{
    // The owner must start with a builder pointer, as a ParseSession does; a session that has
    // ended therefore gets null.
    const DocumentBuilder *builder = *(DocumentBuilder *const *)owner;
    if (!builder || !builder->vocabularies || index < -2 ||
        index >= NAMESPACE_VOCABULARY_SLOTS)
        return nullptr;
    // The two records of unknown names come first: -1 gives slot 0, -2 slot 1, 0 slot 2 and 3 slot
    // 5.
    int32_t slot = index == -1 ? 0 : index == -2 ? 1 : index + 2;
    return &builder->vocabularies->vocabularies[slot];
}

int32_t ParseSession_ReaderData(LoadHandle *, const char *bytes, int32_t *count, int32_t position,
                                CharsetId charset, int final, void *context)
{
    ParseSession *s = (ParseSession *)context;
    int32_t consumed = 0;
    // The count goes in as the bytes offered and comes back as the bytes used; the -1 of an
    // unbound session is reported as 0.
    int32_t status = ParseSession_Feed(s, bytes, *count, position, charset, final, &consumed);
    *count = consumed < 0 ? 0 : consumed;
    if (status == FEED_ENDED)
        return BODY_DONE;
    // Both statuses keep the reader going, whether or not bytes are left over. Anything else,
    // FEED_NO_MEMORY included, ends the body as failed.
    if (status == FEED_MORE || status == FEED_STOPPED)
        return 0;
    return BODY_DONE | BODY_FAILED;
}
