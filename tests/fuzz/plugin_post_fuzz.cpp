// plugin_post_fuzz.cpp: the header lines of a plug-in's post buffer
// (PluginHost_SplitPost): every header it gives lies inside the buffer,
// has a name without ':' and trimmed ends, stays within the bound, and the
// body starts inside the buffer after the empty line; a buffer without a
// line break is all body.
//
// Input: the buffer.
#include <cstring>

#include "engine/viewer/plugin_host.h"
#include "fuzz_host.h"

namespace {

bool inside(const char *p, int32_t n, const uint8_t *data, size_t size)
{
    return p >= (const char *)data && n >= 0 && (size_t)(p - (const char *)data) + (size_t)n <= size;
}

void run(const uint8_t *data, size_t size)
{
    const char *names[PLUGIN_POST_MAX_HEADERS], *values[PLUGIN_POST_MAX_HEADERS];
    int32_t name_lengths[PLUGIN_POST_MAX_HEADERS], value_lengths[PLUGIN_POST_MAX_HEADERS];
    int32_t count = -1;
    int64_t body = -1;
    int16_t r = PluginHost_SplitPost((const char *)data, (int64_t)size, names, name_lengths, values, value_lengths,
                                     &count, &body);
    if (r != NPERR_NO_ERROR) {
        FUZZ_CHECK(r == NPERR_GENERIC_ERROR);
        return;
    }
    FUZZ_CHECK(count >= 0 && count <= PLUGIN_POST_MAX_HEADERS);
    FUZZ_CHECK(body >= 0 && (size_t)body <= size);
    if (!std::memchr(data, '\n', size)) {
        FUZZ_CHECK(count == 0 && body == 0);
        return;
    }
    for (int32_t h = 0; h < count; h++) {
        FUZZ_CHECK(inside(names[h], name_lengths[h], data, size));
        FUZZ_CHECK(inside(values[h], value_lengths[h], data, size));
        FUZZ_CHECK(name_lengths[h] > 0);
        FUZZ_CHECK(!std::memchr(names[h], ':', (size_t)name_lengths[h]));
        FUZZ_CHECK((uint8_t)names[h][0] > ' ' && (uint8_t)names[h][name_lengths[h] - 1] > ' ');
        FUZZ_CHECK(!std::memchr(values[h], '\n', (size_t)value_lengths[h]));
        FUZZ_CHECK(values[h] + value_lengths[h] <= (const char *)data + body);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] { run(data, size); });
    return 0;
}
