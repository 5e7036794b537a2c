// host_clock.h: the clock the host gives the engine.
//
// The engine reads no system clock itself. The host fills HostClockServices
// once at start (before any engine code asks for the time); every slot must
// be set. All times are milliseconds since 1970-01-01 00:00 UTC.
#pragma once

#include <cstdint>

struct HostClock {
    void *ctx;  // handed back to every slot
    // The current UTC time from the system clock. 0 on success, non-zero
    // when the time cannot be read (*ms_out is then left alone).
    int (*utc_now)(void *ctx, int64_t *ms_out);
    // The local zone's bias at the given UTC instant, with daylight saving
    // applied when it is in effect then: UTC = local + bias, in minutes.
    // 0 on success, non-zero when unknown.
    int (*local_bias)(void *ctx, int64_t utc_ms, int32_t *bias_out);
    // The current local time: year in full, month 0-11, day 1-31, hour,
    // minute, second; millisecond is always 0. 0 on success.
    int (*local_time_fields)(void *ctx, int *year, int *month, int *day, int *hour,
                             int *minute, int *second, int *millisecond);
    // Milliseconds since an arbitrary start; wraps at 2^32. Used for time slices.
    uint32_t (*tick_count)(void *ctx);
};

// Filled by FillPlatformCallbacks (shell/host/browser_host.cpp); TestHost_Start in the tests.
extern HostClock HostClockServices;

inline uint32_t GetTickCount() { return HostClockServices.tick_count(HostClockServices.ctx); }
inline int GetLocalTimeFields(int *year, int *month, int *day, int *hour, int *minute,
                              int *second, int *millisecond)
{
    return HostClockServices.local_time_fields(HostClockServices.ctx, year, month, day, hour,
                                               minute, second, millisecond);
}
