// plugin_driver.cpp: see plugin_driver.h.
#include "support/plugin_driver.h"

#include <cstdio>
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/request_queue.h"
#include "engine/layout/layout_build.h"
#include "engine/viewer/plugin_instances.h"

int32_t PluginDriver_Finds(EngineContext *ctx, const char *type)
{
    // Without a registry the answer is 0, the same as when no plug-in is found.
    int32_t entry = 0;
    return ctx->plugins ? Plugin_FindForContent(ctx->plugins, type, Str_Length(type), nullptr, 0, nullptr, 0, &entry)
                        : 0;
}

void *PluginDriver_Start(EngineContext *ctx, const char *type, int32_t width, int32_t height)
{
    if (!ctx->plugins)
        return nullptr;
    // One argument, "type", in the page's layout of an argument list.
    int32_t n = Str_Length(type);
    PluginArgs args = {};
    // Room for "type" with its terminator (5 bytes) and the value with its own (n + 1). For a
    // 3-character type that is 9 bytes, with the value starting at offset 5.
    args.text = (char *)Heap_Alloc((int64_t)n + 6);
    args.names = (char **)Heap_Alloc(sizeof(char *));
    args.values = (char **)Heap_Alloc(sizeof(char *));
    if (!args.text || !args.names || !args.values)
        return nullptr;
    std::memcpy(args.text, "type", 5);
    std::memcpy(args.text + 5, type, (size_t)n + 1);
    args.names[0] = args.text;
    args.values[0] = args.text + 5;
    args.count = 1;
    args.width = width;
    args.height = height;
    PluginInstance *i = nullptr;
    // Creation answers 0 on success, the reverse of the builders that answer 0 on failure.
    if (Plugin_CreateInstance(ctx->plugins, nullptr, nullptr, &args, nullptr, &i) != 0)
        return nullptr;
    // Empties the context's whole request queue, including requests queued before this call. Only
    // plug-in starts are answered 1 and every other kind gets 0, so have no other request waiting
    // that a test still needs.
    while (EngineRequest *q = Request_Take(ctx)) {
        RequestAnswer a = {};
        a.answer = q->kind == REQUEST_PLUGIN_START ? 1 : 0;
        (void)Request_Complete(ctx, q, &a);
    }
    return i;
}

bool PluginDriver_Started(const void *instance)
{
    // A null instance counts as not started, so the result of a failed PluginDriver_Start can be
    // passed in directly.
    return instance && (((const PluginInstance *)instance)->flags & PLUGIN_INST_STARTED);
}

bool PluginDriver_Failed(const void *instance)
{
    return instance && (((const PluginInstance *)instance)->flags & PLUGIN_INST_FAILED);
}

void PluginDriver_Destroy(EngineContext *ctx, void *instance)
{
    // A null instance or a context without a registry makes this do nothing.
    if (ctx->plugins && instance)
        Plugin_DestroyInstance(ctx->plugins, (PluginInstance *)instance);
}

void PluginDriver_DestroyAll(EngineContext *ctx)
{
    if (ctx->plugins)
        Plugin_DestroyAllInstances(ctx->plugins);
}

const void *PluginDriver_BrowserFunctions(EngineContext *ctx)
{
    return ctx->plugins ? ctx->plugins->browser_functions : nullptr;
}

int32_t PluginDriver_BrowserFunctionsSize(EngineContext *ctx)
{
    // Both the registry and its function table may be null; either gives 0.
    return ctx->plugins && ctx->plugins->browser_functions ? ctx->plugins->browser_functions->size : 0;
}
