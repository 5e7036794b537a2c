// version_resource_fuzz.cpp: the ELF section reader and the version
// resource lookup.
//
// Input: an ELF file; its ".qvversion" section (or, when it has none, the
// whole input) is queried for the root value and the five plug-in texts.
#include <QByteArray>
#include <QString>

#include <cstdint>

#include "shell/features/plugins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    QByteArray section;
    if (Plugin_FindElfSection(bytes, ".qvversion", &section)) {
        if (section.size() > kPluginMaxVersionBytes)
            __builtin_trap();
    } else {
        section = bytes;
    }
    static const char *const kQueries[] = {
        "\\",
        "\\StringFileInfo\\040904e4\\ProductName",
        "\\StringFileInfo\\040904E4\\FileDescription",
        "\\StringFileInfo\\040904e4\\MIMEType",
        "\\StringFileInfo\\041104b0\\FileExtents",
        "\\StringFileInfo\\0409",
    };
    for (const char *q : kQueries) {
        QByteArray value;
        int length = 0;
        if (QueryVersionValue(section, QString::fromLatin1(q), &value, &length) &&
            (value.size() > section.size() || length < 0))
            __builtin_trap();
    }
    return 0;
}
