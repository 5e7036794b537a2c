// recording_builder.cpp: the recording document builder and the sha256sum oracle.
#include "support/recording_builder.h"

#include <cstdio>

#include "engine/core/content_registry.h"
#include "engine/core/frame_load.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"

static RecordingBuilder *recorder_of(DocumentBuilder *builder)
{
    return (RecordingBuilder *)builder->context;
}

static void *open_document(DocumentBuilder *builder, DocumentFrame *frame, LoadHandle *load, void *)
{
    RecordingBuilder *recorder = recorder_of(builder);
    if (recorder->refuse_open)
        return nullptr;
    auto document = std::make_unique<RecordedDocument>();
    document->frame = frame;
    if (load && load->job && load->job->url)
        document->url.assign(Atom_Text(load->job->url), (size_t)Atom_Length(load->job->url));
    recorder->documents.push_back(std::move(document));
    if (recorder->on_open)
        recorder->on_open(frame);
    return recorder->documents.back().get();
}

static int write_document(DocumentBuilder *, void *document, const char *bytes, int32_t count)
{
    RecordedDocument *d = (RecordedDocument *)document;
    d->bytes.append(bytes, (size_t)count);
    d->writes++;
    return 1;
}

static void finish_document(DocumentBuilder *, void *document) { ((RecordedDocument *)document)->finished = true; }
static void close_document(DocumentBuilder *, void *document) { ((RecordedDocument *)document)->closed = true; }

int RecordingBuilder_Register(RecordingBuilder *recorder, EngineContext *ctx)
{
    recorder->builder = {recorder, open_document, write_document, finish_document, close_document};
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
