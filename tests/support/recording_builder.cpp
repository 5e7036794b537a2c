// recording_builder.cpp: the recording document builder and the sha256sum oracle.
#include "support/recording_builder.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/core/content_registry.h"
#include "engine/core/frame_load.h"
#include "engine/markup/names.h"
#include "engine/markup/scanner.h"
#include "engine/markup/tree_edits.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"

// Gets from the embedded builder back to the recorder around it by subtracting the member's
// offset. It holds only for a builder that is the builder member of a RecordingBuilder.
static RecordingBuilder *recorder_of(const DocumentBuilder *builder)
{
    return (RecordingBuilder *)((const char *)builder - offsetof(RecordingBuilder, builder));
}
static RecordingBuilder *recorder_of(ParseSession *s) { return recorder_of(s->builder); }

// The session's tail bytes hold the document's address, stored there by start(). It is copied out
// with memcpy because the tail is raw storage, not a pointer object.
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
    // Recorded before the refusal test, so a refused open still shows up in calls, but it makes no
    // document and leaves the tail alone.
    recorder->calls.push_back(continued ? "start(continued)" : "start");
    if (recorder->refuse_open)
        return 0;
    auto document = std::make_unique<RecordedDocument>();
    document->frame = pd && pd->holder ? pd->holder->frame : nullptr;
    document->session = s;
    document->continued = continued != 0;
    if (load && load->job && load->job->url)
        document->url.assign(Atom_Text(load->job->url), (size_t)Atom_Length(load->job->url));
    // The recorder's list owns the document, and the session keeps only this address. The object
    // is allocated on its own, so the address holds when the list grows.
    RecordedDocument *raw = document.get();
    std::memcpy(s->tail, &raw, sizeof raw);
    recorder->documents.push_back(std::move(document));
    // The reader hands its data to the session through this pair. With raw set, its read function
    // is replaced too.
    s->reader.consumer = ParseSession_ReaderData;
    s->reader.context = s;
    if (recorder->raw)
        s->reader.read = BodyReader_ReadRaw;
    // Called last, when the document is already in the list, so the callback can find it with
    // RecordingBuilder_Last.
    if (raw->frame && recorder->on_open)
        recorder->on_open(raw->frame);
    return 1;
}

static int32_t feed(ParseSession *s, const char *bytes, int32_t length, CharsetId charset, int ended,
                    int32_t *consumed)
{
    RecordingBuilder *recorder = recorder_of(s);
    call(s, "feed");
    PageDocument *pd = s->page_document;
    // Fragment text is gathered for end_fragment and taken whole: take_limit and feed_status do
    // not apply, and no recorded document is touched.
    if (pd && (pd->flags & PD_FRAGMENT)) {
        recorder->fragment_text.append(bytes, (size_t)length);
        *consumed = length;
        return FEED_ENDED;
    }
    RecordedDocument *d = RecordingBuilder_Of(s);
    // A negative take_limit means no limit. With a limit of 5 and 8 bytes given, 5 are recorded
    // and consumed, and the answer is FEED_STOPPED even if the input has ended.
    int32_t take = recorder->take_limit >= 0 && recorder->take_limit < length ? recorder->take_limit : length;
    // Notes the session's charset as it stands at the first feed; the charset passed with each
    // call is kept in its own entry.
    if (d->feeds.empty())
        d->charset = s->charset.id;
    d->feeds.push_back({s->tree ? s->tree->source_base : -1, std::string(bytes, (size_t)take), charset, ended});
    d->bytes.append(bytes, (size_t)take);
    // A call that takes no bytes still gets an entry in feeds but does not count as a write.
    if (take > 0)
        d->writes++;
    *consumed = take;
    // A status set by the test wins over the normal answers, but only after the bytes have been
    // recorded and reported as consumed.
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
        // The recorder keeps the document after the session has ended, so the pointer to the
        // session is cleared.
        d->session = nullptr;
    }
}

static uint32_t step(ParseSession *s)
{
    // Steps are counted, not added to calls, so the list does not depend on how many slices a load
    // takes.
    recorder_of(s)->steps++;
    int32_t status = BodyReader_Status(&s->reader);
    // A body that is done but failed does not count as finished.
    if ((status & BODY_DONE) && !(status & BODY_FAILED))
        RecordingBuilder_Of(s)->finished = true;
    // The reader's status goes back as the build status with two bits kept, so the BODY_ and
    // BUILD_ flags must agree in value.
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
    // The callback runs before the answer is read, so it can still change
    // complete_deferred_answer.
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

static int32_t insert_nodes(ParseSession *s, void *parent, void *reference, void *first, void *last)
{
    call(s, "insertNodes");
    RecordingBuilder *recorder = recorder_of(s);
    // A nonzero edit_answer is returned without touching the tree, which lets a test force a
    // refusal. With no first node the answer is 0 and nothing is inserted.
    if (recorder->edit_answer || !first)
        return recorder->edit_answer;
    // The check comes first and its nonzero status is passed on, so a rejected insertion leaves
    // the tree as it was.
    int32_t status = Tree_CheckInsert(s->page_document, parent, reference, first, last, nullptr);
    return status ? status : PageDoc_InsertRun(s->page_document, parent, reference, first, last);
}

static int32_t remove_node(ParseSession *s, void *parent, void *first, void *last)
{
    call(s, "removeNode");
    RecordingBuilder *recorder = recorder_of(s);
    if (recorder->edit_answer || !first)
        return recorder->edit_answer;
    int32_t status = Tree_CheckRemove(s->page_document, parent, first, last, nullptr);
    return status ? status : PageDoc_RemoveRun(s->page_document, first, last);
}

static int32_t replace_nodes(ParseSession *s, void *parent, void *first, void *last, void *old_child)
{
    call(s, "replaceNodes");
    RecordingBuilder *recorder = recorder_of(s);
    if (recorder->edit_answer)
        return recorder->edit_answer;
    int32_t status = Tree_CheckReplace(s->page_document, parent, first, last, old_child, nullptr);
    // The new run goes in before old_child, which serves as the reference and so must still be in
    // place; it is removed only once the insertion has succeeded. With no first node the
    // replacement is a plain removal.
    if (!status && first)
        status = PageDoc_InsertRun(s->page_document, parent, old_child, first, last);
    return status ? status : PageDoc_RemoveRun(s->page_document, old_child, old_child);
}

static int32_t create_element(ParseSession *s, const char *name, int32_t length, void **node)
{
    call(s, "createElement");
    QName qname;
    if (!QName_MakeDynamic(&qname, Vocab_Descriptor(s, -1), name, length))
        return -6;
    *node = Node_CreateElement(s->tree, &qname, nullptr, -1, 0);
    // The name made above is released whether or not the element was created; both kinds of
    // failure answer -6.
    QName_Release(&qname);
    return *node ? 0 : -6;
}

static int32_t attribute_changing(ParseSession *s, void *, const void *attribute, uint32_t *class_bits)
{
    call(s, "attributeChanging");
    NameText text;
    const QName *name = (const QName *)attribute;   // a record starts with its name
    *class_bits = 0;
    if (QName_Text(name, 0, &text)) {
        std::string n(text.text, (size_t)text.length);
        // Names compare without regard to case, so ID and id both give 1. An attribute other than
        // id, name or class leaves the bits at 0.
        for (char &c : n)
            c = (char)tolower((unsigned char)c);
        *class_bits = n == "id" ? 1u : n == "name" ? 2u : n == "class" ? 4u : 0u;
        QName_EndText(name, 0);
    }
    return 0;
}

static int32_t attribute_changed(ParseSession *s, void *, const void *, const char *, int32_t)
{
    call(s, "attributeChanged");
    return 0;
}

static int32_t begin_fragment(ParseSession *s, void *, intptr_t)
{
    call(s, "beginFragment");
    // Starts from nothing, so text from an earlier fragment cannot turn up in this one.
    recorder_of(s)->fragment_text.clear();
    return 0;
}

// Builds a fixed result in place of a real parse: a root holding an empty element f, followed by
// one text node with everything fed. A nonzero status is passed back with *root null and nothing
// built.
static int32_t end_fragment(ParseSession *s, int32_t status, void **root)
{
    call(s, "endFragment");
    *root = nullptr;
    if (status)
        return status;
    DocumentTree *tree = s->tree;
    void *made = Node_CreateRoot(tree);
    if (!made)
        return -6;
    // The null reference node puts the new node last under its parent. The root is attached to the
    // creation root before it gets its own children.
    NodeHeap_InsertBefore(&tree->heap, tree->creation_root, nullptr, made);
    QName name;
    if (!QName_MakeDynamic(&name, Vocab_Descriptor(s, -1), "f", 1))
        return -6;
    void *element = Node_CreateElement(tree, &name, nullptr, -1, 0);
    QName_Release(&name);
    if (!element)
        return -6;
    NodeHeap_InsertBefore(&tree->heap, made, nullptr, element);
    const std::string &text = recorder_of(s)->fragment_text;
    if (!Node_AppendText(tree, made, text.data(), (int32_t)text.size(), 0, -1))
        return -6;
    *root = made;
    return 0;
}

static int32_t insert_fragment(ParseSession *s, void *target, int32_t position, void *root, intptr_t)
{
    call(s, "insertFragment");
    DocumentTree *tree = s->tree;
    // Only the root's children are placed at the target. The root is just their wrapper and is
    // freed whatever the status.
    int32_t status = PageDoc_PlaceFragment(s->page_document, target, position, Node_FirstChild(tree, root),
                                           Node_LastChild(tree, root));
    Node_Free(tree, root);
    return status;
}

void RecordingBuilder_Init(RecordingBuilder *recorder, EngineContext *ctx)
{
    DocumentBuilder *b = &recorder->builder;
    const TextDecoder *settings = ctx && ctx->markup ? &ctx->markup->xml_decoder : nullptr;
    // The base setup comes first and the assignments below replace slots in it; slots not named
    // here keep what it gave them. A null context is accepted and passes null settings.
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
    // Read only here, so edit_slots has to be set before RecordingBuilder_Init; the recorder's
    // answers and callbacks are read at each call and may change later.
    if (recorder->edit_slots) {
        b->insert_nodes = insert_nodes;
        b->remove_node = remove_node;
        b->replace_nodes = replace_nodes;
    }
    b->create_element = create_element;
    b->attribute_changing = attribute_changing;
    b->attribute_changed = attribute_changed;
    b->begin_fragment = begin_fragment;
    b->end_fragment = end_fragment;
    b->insert_fragment = insert_fragment;
}

int RecordingBuilder_Register(RecordingBuilder *recorder, EngineContext *ctx)
{
    RecordingBuilder_Init(recorder, ctx);
    ContentHandlerRegistry *registry = &ctx->registries.content;
    registry->frames = Frame_ContentHooks();
    // The registry is given the address of the builder inside the recorder, so the recorder has to
    // outlive its use by the context.
    int32_t handler = ContentRegistry_NewDisplayHandler(registry, &recorder->builder, nullptr);
    int32_t html = MediaTypes_Lookup(&ctx->media_types, "text/html", 9, MEDIA_BY_NAME);
    // A zero handler skips the registration and gives 0.
    return handler && ContentRegistry_Register(registry, html, handler, nullptr);
}

RecordedDocument *RecordingBuilder_Last(RecordingBuilder *recorder)
{
    return recorder->documents.empty() ? nullptr : recorder->documents.back().get();
}

std::string Sha256OfFile(const std::string &path)
{
    // The single quotes keep a path with spaces together as one argument.
    std::string command = "sha256sum '" + path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return "";
    char line[256] = {0};
    std::string out = fgets(line, sizeof line, pipe) ? std::string(line) : "";
    pclose(pipe);
    // sha256sum prints the digest, then spaces and the path, so the text up to the first space is
    // the digest. It comes first on the line, so a long path cut off by the buffer does no harm.
    // No output gives an empty string.
    return out.substr(0, out.find(' '));
}

std::string Sha256Hex(const std::string &bytes)
{
    char path[] = "/tmp/recorded-XXXXXX";
    // mkstemp writes the chosen name into path, which is why path is a local array and not a
    // pointer to a literal.
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    FILE *file = fdopen(fd, "wb");
    fwrite(bytes.data(), 1, bytes.size(), file);
    // Closing flushes the bytes to disk, so it must come before sha256sum reads the file; it
    // closes fd as well.
    fclose(file);
    std::string hex = Sha256OfFile(path);
    std::remove(path);
    return hex;
}
