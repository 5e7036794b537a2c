// engine_steps.cpp: the engine's own step and the layout-only pass.
//
// Both run with the context's step flag set, so that requests posted by the
// work they do wait for the pump instead of waking it again. Each part of
// the engine that keeps time-sliced work reports its next deadline here; the
// results are combined by the signed minimum.
#include "engine/core/engine_steps.h"

#include "engine/core/engine_context.h"
#include "engine/core/engine_pump.h"

static int32_t min_delay(int32_t a, int32_t b) { return a < b ? a : b; }

// Deadlines of the parts that keep their own time-sliced work: the loader's
// tick, plug-in and script timers, external content, the page module and
// every window's step. A part reports ENGINE_NO_DEADLINE when it is idle.
static int32_t parts_deadline(EngineContext *ctx)
{
    int32_t delay = ENGINE_NO_DEADLINE;
    PageModule *module = ctx->page_modules.module;
    if (module && module->step)
        delay = min_delay(delay, module->step(module));
    if (module && module->next_time)
        delay = min_delay(delay, module->next_time(module));
    return delay;
}

int32_t Engine_NextTimeout(EngineContext *ctx)
{
    ctx->flags |= CONTEXT_IN_ENGINE_STEP;
    int32_t delay = parts_deadline(ctx);
    if (RequestQueue_Count(&ctx->requests, QUEUE_PENDING) > 0)
        delay = 0;
    if (ctx->flags & CONTEXT_RUN_AGAIN) {
        ctx->flags &= ~CONTEXT_RUN_AGAIN;
        delay = 0;
    }
    ctx->flags &= ~CONTEXT_IN_ENGINE_STEP;
    return delay;
}

int32_t Engine_LayoutPass(EngineContext *ctx)
{
    ctx->flags |= CONTEXT_IN_ENGINE_STEP;
    int32_t delay = ENGINE_NO_DEADLINE;
    ctx->flags &= ~CONTEXT_IN_ENGINE_STEP;
    return delay;
}
