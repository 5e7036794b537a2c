// wml_fakes.cpp: the recording WML layer (see wml_fakes.h).
#include "support/wml_fakes.h"

#include <cstring>

static RecordingWml *current;

static int init_builder(EngineContext *ctx, DocumentBuilder **builder_out, void **parameter_out)
{
    current->inits.push_back(ctx);
    if (current->refuse_init)
        return 0;
    RecordingBuilder_Init(&current->builder, ctx);
    *builder_out = &current->builder.builder;
    *parameter_out = &current->parameter;
    return 1;
}

static WmlVarContext *var_context(BrowserWindow *window)
{
    if (current->refuse_vars)
        return nullptr;
    return &current->vars[window];   // made on first use
}

static WmlPageState *page_state(DocumentFrame *frame)
{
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
    current = wml;
    EngineWmlHooks = EngineWmlHooksRecord{init_builder, var_context, page_state, fill_vocabulary,
                                          no_name, no_name, no_name_any, no_name_any};
}

void RecordingWml_Uninstall()
{
    EngineWmlHooks = EngineWmlHooksRecord{};
    current = nullptr;
}
