// mime_table.cpp: the extension table of the types the browser shows.
#include "shell/host/mime_table.h"

// Builds the browser's extension table: BuildHostMimeTable passes its fixed lists in order to
// BuildMimeTable, which appends only new extensions, so the first of two equal ones keeps its
// place.
void BuildMimeTable(QStringList *table, const char *list)
{
    if (!list || list[0] == '.')
        return;
    for (const QString &piece : QString::fromLatin1(list).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QString extension = QLatin1Char('.') + piece.toLower();
        // Compared after lower-casing, so "HTM" after "htm" adds nothing.
        if (!table->contains(extension))
            table->append(extension);
    }
}

void BuildHostMimeTable(QStringList *table)
{
    static const char *const kLists[] = {"html,htm", "wml", "txt", "xml,xsl", "gif", "jpeg,jpg,jpe", "png",
                                         "wbmp", "bmp", "mng", "url,mht", "2bp", "exe,vb", "xip"};
    for (const char *list : kLists)
        BuildMimeTable(table, list);
}
