// auto_cruise_list_fuzz.cpp: the auto-cruise list file through the
// manager's reader. What it reads must write out and read back the same.
#include <QByteArray>
#include <QString>

#include <cstdint>

#include "shell/app/class_archive.h"
#include "shell/features/auto_cruise_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    // A list file that cannot exist: the manager starts empty and its
    // final save fails.
    CAutoCruiseManager first(QStringLiteral("/nonexistent/auto_cruise_list_fuzz/re3am.adm"));
    ArchiveReader reader(reinterpret_cast<const char *>(data), (int64_t)size);
    bool whole = first.Serialize(&reader);
    if (reader.Position() > (int64_t)size)
        __builtin_trap();
    QByteArray out = first.Serialize();
    CAutoCruiseManager second(QStringLiteral("/nonexistent/auto_cruise_list_fuzz/re3am.adm"));
    ArchiveReader again(out);
    if (!second.Serialize(&again) || again.Left() != 0 || second.Serialize() != out)
        __builtin_trap();
    if (whole && (second.reserveKB != first.reserveKB || second.storageFolder != first.storageFolder))
        __builtin_trap();
    first.Entries().clear();
    second.Entries().clear();
    return 0;
}
