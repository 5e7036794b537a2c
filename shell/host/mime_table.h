// mime_table.h: the table of file extensions the browser shows itself.
// Built without the engine, so that the settings program shares it.
#pragma once

#include <QStringList>

// Adds each extension of a comma-separated list to the table of file
// extensions the browser handles, lower-cased with "." in front, unless
// the table has it already; a null list, one that begins with ".", and
// empty pieces add nothing.
void BuildMimeTable(QStringList *table, const char *list);
// The host's table: the lists of the types the engine shows itself, in order.
void BuildHostMimeTable(QStringList *table);
