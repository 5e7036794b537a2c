// search_engines.cpp: reading the search definitions and filling the slots and the box.
#include "shell/host/search_engines.h"

#include <QComboBox>
#include <QDir>
#include <QFile>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/markup/search_engines.h"
#include "shell/host/host_string.h"

namespace {

// This is 1,048,576 bytes. Both tests against it use "greater than", so a text of exactly this
// size is still accepted.
const qint64 kMaxDefinitionBytes = 1 << 20;
// Compared with the file name, not the display name, and case matters.
const char kSlotPrefix[] = "DoruRazar";

}  // namespace

// Success is judged by the list growing, not by the parser's return value alone. `out` is written
// only on success, so a caller's definition stays untouched when this returns false.
bool ParseSearchDefinition(SearchEngineList *list, const QByteArray &bytes, SearchDefinition *out)
{
    if (!list || bytes.isEmpty() || bytes.size() > kMaxDefinitionBytes)
        return false;
    int32_t before = list->count;
    if (Search_ParseDefinition(list, bytes.constData(), (int32_t)bytes.size()) < 0 || list->count == before)
        return false;
    // The engine just added is the list's last.
    SearchIterator *it = Search_FirstEngine(list);
    if (!it)
        return false;
    // The empty body is intended: the loop steps to the end and relies on the iterator still
    // holding the last engine's name after the step that finds no more.
    while (Search_NextEngine(it)) {
    }
    // The name must be read before the iterator is freed below. An engine without a name gives an
    // empty string.
    out->name = it->name ? CHostString::FromHandleString(HStr_Duplicate(it->name), true).GetString() : QString();
    out->text = bytes;
    Heap_Free(it);
    return true;
}

// Bubble sort that stops a pass at an empty slot, so filled slots must stand together at the
// front. With three filled, a pass compares 0-1 and 1-2, then breaks at 2-3. The comparison is
// case-sensitive, so "Zeta" comes before "alpha".
void SortDoruRazarEngines(SearchSlot slots[SEARCH_SLOT_COUNT])
{
    for (int pass = 0; pass < SEARCH_SLOT_COUNT - 1; pass++) {
        for (int i = 0; i + 1 < SEARCH_SLOT_COUNT - pass; i++) {
            if (slots[i].index < 0 || slots[i + 1].index < 0)
                break;
            if (QString::compare(slots[i].name, slots[i + 1].name, Qt::CaseSensitive) > 0)
                std::swap(slots[i], slots[i + 1]);
        }
    }
}

void LoadSearchEngines(SearchEngineList *list, const QString &folder, std::vector<SearchDefinition> *engines,
                       SearchSlot slots[SEARCH_SLOT_COUNT], QComboBox *box)
{
    // Done before the early return below, so a folder without definitions still leaves every slot
    // at index -1.
    for (int i = 0; i < SEARCH_SLOT_COUNT; i++)
        slots[i] = SearchSlot();
    QDir dir(folder);
    const QStringList files = dir.entryList({QStringLiteral("*.src")}, QDir::Files | QDir::Hidden, QDir::Name);
    if (files.isEmpty())
        return;
    int slot_count = 0;
    for (const QString &file_name : files) {
        QFile file(dir.filePath(file_name));
        if (!file.open(QIODevice::ReadOnly))
            continue;   // takes no index
        QByteArray bytes;
        char chunk[1024];
        bool too_long = false;
        for (;;) {
            qint64 n = file.read(chunk, sizeof chunk);
            if (n <= 0)
                break;
            // Tested before the append, so the buffer never grows past the limit.
            if (bytes.size() + n > kMaxDefinitionBytes) {
                too_long = true;
                break;
            }
            bytes.append(chunk, n);
        }
        SearchDefinition definition;
        if (too_long || !ParseSearchDefinition(list, bytes, &definition))
            continue;
        // Taken only after a successful parse, which keeps the vector in step with the engine's
        // list. Skipped files leave no gap in the numbering.
        int index = (int)engines->size();
        engines->push_back(definition);
        if (file_name.startsWith(QLatin1String(kSlotPrefix)) && slot_count < SEARCH_SLOT_COUNT)
            slots[slot_count++].index = index;
    }
    if (!box)
        return;
    for (int index = 0; index < (int)engines->size(); index++) {
        const QString &name = (*engines)[(size_t)index].name;
        bool in_slot = false;
        for (int i = 0; i < SEARCH_SLOT_COUNT; i++) {
            if (slots[i].index == index) {
                // Names must be in place before the sort at the end, which compares them.
                slots[i].name = name;
                in_slot = true;
            }
        }
        // The item data carries the index because box rows and indexes differ. If engines 1 and 3
        // of 0 to 4 are in slots, an initially empty box gets 0, 2 and 4, so its row 1 means
        // engine 2.
        if (!in_slot)
            box->addItem(name, index);
    }
    box->setCurrentIndex(0);
    SortDoruRazarEngines(slots);
}
