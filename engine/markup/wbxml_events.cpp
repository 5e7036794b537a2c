// wbxml_events.cpp: WBXML tokens into the SAX parser's events, through the client's vocabulary.
#include "engine/markup/sax_parser.h"

#include <cstring>

static int32_t wbxml_dialect_step(SaxParser *parser, MarkupScannerDriver *driver)
{
    if (!parser->wbxml)
        return SAX_STEP_FAILED;   // Wbxml_Enable has not switched the parser
    return Sax_Step(&parser->wbxml_sink, driver);
}

static void wbxml_finish(SaxParser *parser)
{
    if (parser->tokenizer) {
        const ScannerTokenTable *table = *(const ScannerTokenTable *const *)parser->tokenizer;
        if (table && table->free)
            table->free(parser->tokenizer);
    }
}

void Sax_MakeWbxmlDialect(XmlDialect *dialect, const ScannerTokenTable *wbxml_table)
{
    Sax_MakeXmlDialect(dialect);
    dialect->step = wbxml_dialect_step;
    dialect->finish = wbxml_finish;
    if (wbxml_table)
        dialect->table = *wbxml_table;
    else
        std::memset(&dialect->table, 0, sizeof dialect->table);
}
