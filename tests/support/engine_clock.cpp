// engine_clock.cpp: the engine run for a span of engine time (engine_clock.h).
#include "support/engine_clock.h"

#include "engine/base/host_clock.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/request_queue.h"
#include "support/test_host.h"

namespace {

// Rounds of one run at most: a deadline of 0 for ever must not hang a test.
constexpr int64_t kRoundLimit = 2000000;

}  // namespace

void EngineClock_RunFor(EngineContext *ctx, int32_t ms, const std::function<void(EngineRequest *)> &handle,
                        const std::function<void()> &after_round)
{
    TestHost_SetTickStep(1);
    const uint32_t start = GetTickCount();
    for (int64_t round = 0; round < kRoundLimit; round++) {
        while (EngineRequest *r = Request_Take(ctx))
            handle(r);
        int32_t delay = Engine_NextTimeout(ctx);
        if (after_round)
            after_round();
        int64_t spent = (int64_t)(uint32_t)(GetTickCount() - start);
        if (spent >= ms)
            return;
        int64_t left = ms - spent;
        if (delay > 1)
            TestHost_AdvanceMs(delay - 1 < left ? delay - 1 : left);
    }
}
