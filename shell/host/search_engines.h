// search_engines.h: the search-engine definitions of the data folder.
//
// Every "*.src" file of <data>/search is read (at most 1 MB) and parsed in
// name order; each parsed definition takes the next index from 0. The
// first five whose file names begin with "DoruRazar" fill the five
// search slots of the main frame, sorted by display name; every other
// definition goes into the frame's search box (control 1244) with its
// index as item data.
//
// The parser here is a stand-in until the engine's own: it takes the
// definition's name from its first name="..." attribute and keeps the text.
#pragma once

#include <QString>

#include <vector>

class QComboBox;

enum { SEARCH_SLOT_COUNT = 5, SEARCH_BOX_ID = 1244 };

struct SearchSlot {
    int index = -1;
    QString name;
};

struct SearchDefinition {
    QString name;
    QByteArray text;
};

// Parses one definition's bytes; false when it holds none.
bool ParseSearchDefinition(const QByteArray &bytes, SearchDefinition *out);

// Loads the folder's definitions into `engines`, fills the slots and the
// box (may be null: the slots alone).
void LoadSearchEngines(const QString &folder, std::vector<SearchDefinition> *engines,
                       SearchSlot slots[SEARCH_SLOT_COUNT], QComboBox *box);
// Sorts the slots by display name (index and name together); a pass ends
// at the first empty slot.
void SortDoruRazarEngines(SearchSlot slots[SEARCH_SLOT_COUNT]);
