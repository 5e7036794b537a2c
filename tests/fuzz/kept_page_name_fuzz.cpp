// kept_page_name_fuzz.cpp: kept-page names of arbitrary URLs. A name is
// -1 or a path strictly below the storage folder, without "." or ".."
// components, empty components or control characters.
#include <QByteArray>
#include <QList>

#include <cstdint>

#include "shell/features/auto_cruise_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QByteArray folder = "/store/psv";
    QByteArray name;
    int32_t n = BuildKeptPageFileName(folder, reinterpret_cast<const char *>(data), (int32_t)size, &name);
    if (n < 0)
        return name.isEmpty() ? 0 : (__builtin_trap(), 0);
    if (n != name.size() || !name.startsWith(folder + "/http") || !AutoCruise_PathIsUnder(folder, name))
        __builtin_trap();
    for (const QByteArray &c : name.mid(folder.size() + 1).split('/'))
        if (c.isEmpty() || c == "." || c == ".." || c.contains('\0'))
            __builtin_trap();
    return 0;
}
