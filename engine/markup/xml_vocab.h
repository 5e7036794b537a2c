// xml_vocab.h: the feed and XML-namespace vocabularies (descriptors 2 to 10).
//
// Besides HTML, the engine names the elements and attributes of XML
// documents through small static name tables (generated from the lists in
// tools/gen/xml_vocab/): the XML namespace's attributes (2), the xmlns
// attributes (3, dynamic names only), the feed-view kinds (4), RDF (5), RSS
// (6), Dublin Core (7), the RSS 1.0 syndication (8) and content (9) modules
// and Atom 0.3 (10). Names compare exactly. Each vocabulary has an unknown
// element row and an unknown attribute row with id -1, whose text is
// "<UNKNOWN>".
//
// The document types 4 to 12 of the namespace registry use this module's
// lookups; RSS 1.0 and 0.90 (type 7) and RSS 0.91 (type 8) share the RSS
// tables and keep the names whose version bits meet 0x31 and 0x4E.
#pragma once

#include <cstdint>

#include "engine/core/content_registry.h"

enum : int32_t {
    XML_VOCABULARY = 2, XMLNS_VOCABULARY = 3, FEED_VIEW_VOCABULARY = 4, RDF_VOCABULARY = 5,
    RSS_VOCABULARY = 6, DUBLIN_CORE_VOCABULARY = 7, SYNDICATION_VOCABULARY = 8,
    CONTENT_VOCABULARY = 9, ATOM_VOCABULARY = 10,
};

// Version masks of the two RSS document types.
enum : uint8_t { RSS_MASK_RSS10 = 0x31, RSS_MASK_RSS091 = 0x4E };

// Attribute class bits these vocabularies give (attribute indexes).
enum : uint32_t { XML_CLASS_ID = 1, XML_CLASS_LANG = 16, XML_CLASS_TITLE = 32, XML_CLASS_BASE = 64 };

// Fills descriptor `index` (2 to 10) with its callbacks; any other index
// gets the words alone.
void XmlVocab_FillVocabulary(VocabularyRecord *v, int32_t index, uint32_t flags,
                             const DocumentTypeRecord *type);
// The element (attribute 0) or attribute (attribute 1) lookup of document
// type 4 to 12: (name, length) -> row or null; with a null name the number
// is a row id. A side without names always answers null; no lookup (null)
// for other types.
VocabularyLookupFn XmlVocab_Lookup(int32_t type, int attribute);
// The feed-view vocabulary's row of a kind id, or null for a kind without one.
const KeywordRow *XmlVocab_FeedKindRow(int32_t kind);
// The unknown rows (id -1).
const KeywordRow *XmlVocab_UnknownElement();
const KeywordRow *XmlVocab_UnknownAttribute();
