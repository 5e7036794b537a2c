// engine_clock.h: running the engine for a span of engine time on the test
// host's tick-step clock.
//
// Each round answers the requests the engine posted, steps the engine once
// (Engine_NextTimeout: frames, page views and their timers) and then moves
// the clock on to the engine's next deadline, never past the end of the
// span, so that every timer due inside the span runs at its time however
// slowly the machine goes. The clock is left in tick-step mode (1 ms a
// read) so that no round stands still.
//
//   EngineClock_RunFor(ctx, 3000, [&](EngineRequest *r) { EngineContext_AnswerDefault(ctx, r); },
//                      [&] { phases.push_back(view->flags & 8); });
#pragma once

#include <cstdint>
#include <functional>

struct EngineContext;
struct EngineRequest;

// Runs ms of engine time; after_round (may be empty) sees each round.
void EngineClock_RunFor(EngineContext *ctx, int32_t ms, const std::function<void(EngineRequest *)> &handle,
                        const std::function<void()> &after_round = {});
