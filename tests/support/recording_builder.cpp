// recording_builder.cpp: the recording document builder and the sha256sum oracle.
#include "support/recording_builder.h"

#include <cstdio>
#include <cstring>

#include "engine/core/content_registry.h"
#include "engine/core/frame_load.h"
#include "engine/markup/scanner.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"

static RecordingBuilder *recorder_of(const DocumentBuilder *builder)
{
    return (RecordingBuilder *)((const char *)builder - offsetof(RecordingBuilder, builder));
}
static RecordingBuilder *recorder_of(ParseSession *s) { return recorder_of(s->builder); }

RecordedDocument *RecordingBuilder_Of(ParseSession *session)
{
    RecordedDocument *document;
    std::memcpy(&document, session->tail, sizeof document);
    return document;
}

static void call(ParseSession *s, const char *name) { recorder_of(s)->calls.push_back(name); }

static int start(ParseSession *s, DocumentBuilder *builder, LoadHandle *load, PageDocument *pd,
                 DocumentTree *, int continued)
{
    RecordingBuilder *recorder = recorder_of(builder);
    recorder->calls.push_back(continued ? "start(continued)" : "start");
    if (recorder->refuse_open)
        return 0;
    auto document = std::make_unique<RecordedDocument>();
    document->frame = pd && pd->holder ? pd->holder->frame : nullptr;
    document->session = s;
    document->continued = continued != 0;
    if (load && load->job && load->job->url)
        document->url.assign(Atom_Text(load->job->url), (size_t)Atom_Length(load->job->url));
    RecordedDocument *raw = document.get();
    std::memcpy(s->tail, &raw, sizeof raw);
    recorder->documents.push_back(std::move(document));
    s->reader.consumer = ParseSession_ReaderData;
    s->reader.context = s;
    if (recorder->raw)
        s->reader.read = BodyReader_ReadRaw;
    if (raw->frame && recorder->on_open)
        recorder->on_open(raw->frame);
    return 1;
}

static int32_t feed(ParseSession *s, const char *bytes, int32_t length, CharsetId charset, int ended,
                    int32_t *consumed)
{
    RecordingBuilder *recorder = recorder_of(s);
    call(s, "feed");
    RecordedDocument *d = RecordingBuilder_Of(s);
    int32_t take = recorder->take_limit >= 0 && recorder->take_limit < length ? recorder->take_limit : length;
    if (d->feeds.empty())
        d->charset = s->charset.id;
    d->feeds.push_back({s->tree ? s->tree->source_base : -1, std::string(bytes, (size_t)take), charset, ended});
    d->bytes.append(bytes, (size_t)take);
    if (take > 0)
        d->writes++;
    *consumed = take;
    if (recorder->feed_status)
        return recorder->feed_status;
    if (take < length)
        return FEED_STOPPED;
    return ended ? FEED_ENDED : FEED_MORE;
}

static void end(ParseSession *s)
{
    call(s, "end");
    RecordedDocument *d = RecordingBuilder_Of(s);
    if (d) {
        d->closed = true;
        d->session = nullptr;
    }
}

static uint32_t step(ParseSession *s)
{
    recorder_of(s)->steps++;
    int32_t status = BodyReader_Status(&s->reader);
    if ((status & BODY_DONE) && !(status & BODY_FAILED))
        RecordingBuilder_Of(s)->finished = true;
    return (uint32_t)status & (BUILD_FINISHED | BUILD_FAILED);
}

static int finish(ParseSession *s)
{
    call(s, "finish");
    RecordingBuilder_Of(s)->finished = true;
    return 1;
}

static void abort_build(ParseSession *s) { call(s, "abort"); }
static void document_begun(ParseSession *s) { call(s, "documentBegun"); }

static int32_t complete_deferred(ParseSession *s)
{
    RecordingBuilder *recorder = recorder_of(s);
    call(s, "completeDeferred");
    if (recorder->on_complete_deferred)
        recorder->on_complete_deferred(s);
    return recorder->complete_deferred_answer;
}

static void init(ParseSession *s, int32_t, TextDecoder *) { call(s, "init"); }

static const void *hook_factory(ParseSession *s, int32_t, intptr_t)
{
    call(s, "hookFactory");
    RecordingBuilder *recorder = recorder_of(s);
    return recorder->give_hook ? &recorder->hook : nullptr;
}

static int32_t check_node(ParseSession *s, void *)
{
    call(s, "checkNode");
    return recorder_of(s)->check_answer;
}

static void node_removed(ParseSession *s, void *) { call(s, "nodeRemoved"); }

void RecordingBuilder_Init(RecordingBuilder *recorder, EngineContext *ctx)
{
    DocumentBuilder *b = &recorder->builder;
    const TextDecoder *settings = ctx && ctx->markup ? &ctx->markup->xml_decoder : nullptr;
    DocumentBuilder_InitBase(b, ctx, settings, ctx ? &ctx->loader_params : nullptr,
                             ctx ? &ctx->registries.namespaces : nullptr, &recorder->step_budget);
    b->start = start;
    b->document_begun = document_begun;
    b->feed = feed;
    b->end = end;
    b->step = step;
    b->finish = finish;
    b->abort = abort_build;
    b->complete_deferred = complete_deferred;
    b->init = init;
    b->hook_factory = hook_factory;
    b->check_node = check_node;
    b->node_removed = node_removed;
}

int RecordingBuilder_Register(RecordingBuilder *recorder, EngineContext *ctx)
{
    RecordingBuilder_Init(recorder, ctx);
    ContentHandlerRegistry *registry = &ctx->registries.content;
    registry->frames = Frame_ContentHooks();
    int32_t handler = ContentRegistry_NewDisplayHandler(registry, &recorder->builder, nullptr);
    int32_t html = MediaTypes_Lookup(&ctx->media_types, "text/html", 9, MEDIA_BY_NAME);
    return handler && ContentRegistry_Register(registry, html, handler, nullptr);
}

RecordedDocument *RecordingBuilder_Last(RecordingBuilder *recorder)
{
    return recorder->documents.empty() ? nullptr : recorder->documents.back().get();
}

std::string Sha256OfFile(const std::string &path)
{
    std::string command = "sha256sum '" + path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "";
    char line[256] = {0};
    std::string out = fgets(line, sizeof line, pipe) ? std::string(line) : "";
    pclose(pipe);
    return out.substr(0, out.find(' '));
}

std::string Sha256Hex(const std::string &bytes)
{
    char path[] = "/tmp/recorded-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    FILE *file = fdopen(fd, "wb");
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    std::string hex = Sha256OfFile(path);
    std::remove(path);
    return hex;
}
