// wml_fakes.cpp: the recording WML layer (see wml_fakes.h).
#include "support/wml_fakes.h"

#include <cctype>
#include <cstring>
#include <string>

#include "engine/layout/wml_tasks.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/names.h"

// The hooks are plain functions with no argument for the recorder, so they reach it through this
// pointer. It is borrowed from the test and must outlive the installation.
static RecordingWml *current;

static int init_builder(EngineContext *ctx, DocumentBuilder **builder_out, void **parameter_out)
{
    // Noted before the refusal is tested, so refused set-ups are counted too.
    current->inits.push_back(ctx);
    if (current->refuse_init)
        return 0;
    // Every set-up initialises the same builder again and hands out the same two addresses,
    // whatever the context.
    RecordingBuilder_Init(&current->builder, ctx);
    *builder_out = &current->builder.builder;
    *parameter_out = &current->parameter;
    return 1;
}

static WmlVarContext *var_context(BrowserWindow *window)
{
    if (current->refuse_vars)
        return nullptr;
    // A std::map keeps its elements in place while others are added, so a context handed out
    // earlier stays valid when another window gets its own.
    return &current->vars[window];   // made on first use
}

static WmlPageState *page_state(DocumentFrame *frame)
{
    // Uses find rather than [], so asking about an unmarked frame answers null and does not mark
    // it.
    auto found = current->pages.find(frame);
    return found == current->pages.end() ? nullptr : &found->second;
}

static void fill_vocabulary(VocabularyRecord *v, int32_t index, uint32_t flags, const DocumentTypeRecord *type)
{
    current->fills.push_back({index, flags, type});
    std::memset(v, 0, sizeof *v);
    v->index = index;
    v->flags = flags;
    v->type = type;
}

// WML names are not known to the recorder: every name is unknown.
static const KeywordRow *no_name(const char *, int32_t, int32_t) { return nullptr; }
static const KeywordRow *no_name_any(const char *, int32_t, int32_t) { return nullptr; }

void RecordingWml_Install(RecordingWml *wml)
{
    // Set before the hooks are filled, because they use current without testing it; Uninstall goes
    // the other way round.
    current = wml;
    EngineWmlHooks = EngineWmlHooksRecord{init_builder, var_context, page_state, fill_vocabulary,
                                          no_name, no_name, no_name_any, no_name_any};
}

void RecordingWml_Uninstall()
{
    EngineWmlHooks = EngineWmlHooksRecord{};
    current = nullptr;
}

// ---------------------------------------------------------------- task operations

static FakeWmlTasks *tasks;

// The text is copied out before QName_EndText gives it back, then lowered so that element_id can
// compare with lower-case names. A name without text gives "".
static std::string tag_name(void *node)
{
    const QName *q = &((ElementNode *)node)->name;
    NameText name = {};
    if (!QName_Text(q, 1, &name))
        return "";
    std::string text = name.text ? std::string(name.text, (size_t)name.length) : "";
    QName_EndText(q, 1);
    for (char &c : text)
        c = (char)std::tolower((unsigned char)c);
    return text;
}

static int32_t element_id(void *node)
{
    std::string name = tag_name(node);
    return name == "card" ? WML_ELEMENT_CARD : name == "onevent" ? WML_ELEMENT_ONEVENT
         : name == "template" ? WML_ELEMENT_TEMPLATE : WML_ELEMENT_OTHER;
}

// Answers -1 for an unknown id or an absent attribute, 0 for an empty value, otherwise the full
// length even when less was copied: a value of 12 bytes with capacity 8 copies 8 and returns 12.
// No terminating zero is written.
static int32_t attribute(void *document, void *node, int32_t id, char *out, int32_t capacity)
{
    // The id is the index into this table, so the order matters: id 2 looks up "ontimer".
    static const char *const names[] = {"onenterforward", "onenterbackward", "ontimer", "type"};
    if (id < 0 || id >= (int32_t)(sizeof names / sizeof names[0]) || !document)
        return -1;
    auto *tree = (DocumentTree *)document;
    int32_t offset = -1, length = 0;
    if (!((ElementNode *)node)->attributes ||
        !Attr_FindOnElement(tree, node, names[id], (int32_t)std::strlen(names[id]), 0, &offset, &length))
        return -1;
    if (offset < 0 || length <= 0)
        return 0;
    const char *text = Document_LockText(tree);
    std::memcpy(out, text + offset, (size_t)(length < capacity ? length : capacity));
    Document_UnlockText(tree);
    return length;
}

static RecordNode *node_of_record(void *node) { return (RecordNode *)((ElementNode *)node)->layout; }

static void prepare_task(WmlTask *task, void *, void *node, int32_t mode)
{
    tasks->prepared.push_back(node);
    tasks->prepared_modes.push_back(mode);
    // Each prepared task gets a fresh block, and the recorder keeps no handle to it.
    task->string = Heap_AllocHandle(tasks->string_bytes, 1);
}

static int32_t execute_task(void *context, WmlTask *task)
{
    tasks->executed.push_back({context, task});
    return tasks->answer;
}

static Atom task_address(void *, const WmlTask *task)
{
    tasks->addressed.push_back(task);
    // Adds a reference for each answer, so a caller that releases what it got does not use up the
    // test's own reference.
    if (tasks->address)
        Atom_AddRef(tasks->address, 1);
    return tasks->address;
}

static LayoutView *context_layout(void *) { return tasks->layout; }
static void *frame_context(DocumentFrame *) { return tasks->frame_context; }

void FakeWmlTasks_Install(FakeWmlTasks *fake)
{
    tasks = fake;
    // The entries are matched to the fields of WmlCalls by position, so their order must follow
    // that struct.
    WmlLater = WmlCalls{element_id, attribute, node_of_record, prepare_task, execute_task, context_layout,
                        frame_context, task_address};
}

void FakeWmlTasks_Uninstall()
{
    WmlLater = WmlCalls{};
    tasks = nullptr;
}
