// search_engines.h: the search-engine definitions of the data folder.
//
// Every "*.src" file of <data>/search is read (at most 1 MB) and parsed in
// name order; each parsed definition takes the next index from 0. The
// first five whose file names begin with "DoruRazar" fill the five
// search slots of the main frame, sorted by display name; every other
// definition goes into the frame's search box (control 1244) with its
// index as item data.
//
// Each text goes to the engine's parser (Search_ParseDefinition), which
// adds its engine to the host's list; the display name is the engine's.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

class QComboBox;
struct SearchEngineList;

enum { SEARCH_SLOT_COUNT = 5, SEARCH_BOX_ID = 1244 };

struct SearchSlot {
    int index = -1;
    QString name;
};

struct SearchDefinition {
    QString name;
    QByteArray text;
};

// Hands one definition's bytes to the engine's parser, which adds an
// engine to `list`; false when the text adds none (it then takes no index).
bool ParseSearchDefinition(SearchEngineList *list, const QByteArray &bytes, SearchDefinition *out);

// Loads the folder's definitions into the engine's list and `engines`
// (the same order: an engine's index is its place in both), fills the
// slots and the box (may be null: the slots alone).
void LoadSearchEngines(SearchEngineList *list, const QString &folder, std::vector<SearchDefinition> *engines,
                       SearchSlot slots[SEARCH_SLOT_COUNT], QComboBox *box);
// Sorts the slots by display name (index and name together); a pass ends
// at the first empty slot.
void SortDoruRazarEngines(SearchSlot slots[SEARCH_SLOT_COUNT]);
