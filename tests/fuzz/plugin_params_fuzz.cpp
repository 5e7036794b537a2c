// plugin_params_fuzz.cpp: a page-made argument list handed to a plug-in
// instance: the list is taken over by Plugin_CreateInstance, its "type",
// "classid" and URL choose among registered plug-ins (with class ids and
// extension groups), the start is refused (no engine: no user interface
// to ask), and the registry's checker holds before the instance is
// destroyed; nothing is left in the heap.
//
// Input: NUL-separated texts taken in pairs (name, value); a name
// "PARAM" with an empty value stands for the separator; the last text is
// the data's URL.
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/layout/layout_build.h"
#include "engine/viewer/plugin_instances.h"
#include "fuzz_host.h"

namespace {

// Bound on the pairs a run takes (a page gives at most this many arguments).
constexpr size_t kMaxPairs = 1024;

HandleString hs(const char *text) { return HStr_Create(text, (int32_t)std::strlen(text)); }

int register_one(PluginRegistry *r, const char *name, const char *types, const char *exts, const char *ids)
{
    PluginDescriptor d = {};
    d.size = sizeof d;
    d.name = hs(name);
    d.description = hs("");
    d.media_types = hs(types);
    d.extensions = hs(exts);
    d.open_names = hs("a|b|c");
    d.class_ids = ids ? hs(ids) : nullptr;
    if (Plugin_Register(r, &d))
        return 1;
    for (HandleString s : {d.name, d.description, d.media_types, d.extensions, d.class_ids, d.open_names})
        if (s)
            Heap_FreeHandleAndBlock(s);
    return 0;
}

void run(const uint8_t *data, size_t size)
{
    std::vector<std::string> texts;
    std::string current;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            texts.push_back(current);
            current.clear();
        } else {
            current += (char)data[i];
        }
    }
    texts.push_back(current);
    std::string url = texts.back();
    texts.pop_back();
    PluginRegistry r;
    FUZZ_CHECK(Plugin_InitRegistry(&r, nullptr) == 1);
    register_one(&r, "one", "video/x-one|Video/X-Two", "one, 1|two", "clsid:A|clsid:b");
    register_one(&r, "two", "video/x-one|application/x-three", "|three", nullptr);
    FUZZ_CHECK(Plugin_CheckRegistry(&r) == 1);
    size_t pairs = texts.size() / 2;
    if (pairs > kMaxPairs)
        pairs = kMaxPairs;
    PluginArgs args = {};
    size_t bytes = 1;
    for (size_t p = 0; p < pairs; p++)
        bytes += texts[2 * p].size() + texts[2 * p + 1].size() + 2;
    args.text = (char *)Heap_Alloc((int64_t)bytes);
    args.names = (char **)Heap_Alloc((int64_t)(pairs + 1) * (int64_t)sizeof(char *));
    args.values = (char **)Heap_Alloc((int64_t)(pairs + 1) * (int64_t)sizeof(char *));
    FUZZ_CHECK(args.text && args.names && args.values);
    char *at = args.text;
    for (size_t p = 0; p < pairs; p++) {
        const std::string &n = texts[2 * p], &v = texts[2 * p + 1];
        args.names[args.count] = at;
        std::memcpy(at, n.c_str(), n.size() + 1);
        at += n.size() + 1;
        bool separator = n == "PARAM" && v.empty();
        args.values[args.count] = separator ? nullptr : at;
        std::memcpy(at, v.c_str(), v.size() + 1);
        at += v.size() + 1;
        args.count++;
    }
    Atom atom = url.empty() ? nullptr : Atom_Intern(url.data(), (int32_t)url.size(), 0);
    PluginInstance *instance = nullptr;
    int32_t rc = Plugin_CreateInstance(&r, nullptr, nullptr, &args, atom, &instance);
    FUZZ_CHECK(rc == 0 || rc == PLUGIN_START_REFUSED);
    FUZZ_CHECK(Plugin_CheckRegistry(&r) == 1);
    if (instance) {
        FUZZ_CHECK(!(instance->flags & PLUGIN_INST_STARTED));
        FUZZ_CHECK(instance->plugin == 0 || (instance->flags & PLUGIN_INST_FAILED));
        Plugin_DestroyInstance(&r, instance);
    }
    if (atom)
        Atom_AddRef(atom, -1);
    if (args.text)
        Heap_Free(args.text);
    if (args.names)
        Heap_Free(args.names);
    if (args.values)
        Heap_Free(args.values);
    Plugin_FreeRegistry(&r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] { run(data, size); });
    return 0;
}
