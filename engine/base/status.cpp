// status.cpp: the table of the engine's result codes and its look-ups.
#include "status.h"

namespace {

// The list gives name first, while StatusRow wants the code first; #name turns the enumerator into
// its string.
#define STATUS_TABLE_ROW(name, number, flags, text) {number, #name, flags, text},
constexpr StatusRow kRows[] = {STATUS_LIST(STATUS_TABLE_ROW)};
#undef STATUS_TABLE_ROW

constexpr int kRowCount = (int)(sizeof kRows / sizeof kRows[0]);

}  // namespace

const StatusRow *Status_Row(int code)
{
    if (code > 0)
        return nullptr;
    // A linear scan in list order: if two rows shared a number, the first would win. Code 0 finds
    // ST_OK.
    for (const StatusRow &row : kRows)
        if (row.code == code)
            return &row;
    return nullptr;
}

const char *Status_Text(int code)
{
    if (code > 0)
        return "done";
    const StatusRow *row = Status_Row(code);
    return row ? row->text : "unknown";
}

const StatusRow *Status_Table(int *count)
{
    *count = kRowCount;
    return kRows;
}
