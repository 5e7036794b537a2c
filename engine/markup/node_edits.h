// node_edits.h: attribute and character-data edits of a live page document.
//
// Each change is announced before (PageDoc_AttrChanging) and after
// (PageDoc_AttrChanged) to the frame's page maker, or without a frame to
// the builder's slots, keeps the attribute indexes current for elements of
// the main tree and is reported to the mutation hook (69 attribute set, 70
// removed, 37 text changed). Text set by scripts is stored like parsed
// text: runs of blanks and control characters become one space.
#pragma once

#include <cstdint>

#include "engine/markup/page_document.h"

int32_t PageDoc_AttrChanging(PageDocument *pd, void *element, const void *attribute, uint32_t *class_bits);
int32_t PageDoc_AttrChanged(PageDocument *pd, void *element, const void *attribute, const char *value,
                            int32_t length, const OriginRecord *origin);

// uri null: no namespace (the name is found without case); value null: no value.
int32_t Element_SetAttribute(PageDocument *pd, void *element, const char *uri, int32_t uri_length,
                             const char *prefix, int32_t prefix_length, const char *local, int32_t local_length,
                             const char *value, int32_t value_length, const OriginRecord *origin);
int32_t Element_RemoveAttribute(PageDocument *pd, void *element, const char *uri, int32_t uri_length,
                                const char *local, int32_t local_length, const OriginRecord *origin);
int Element_AppendAttribute(PageDocument *pd, void *element, AttributeBlock *last, const char *uri,
                            int32_t uri_length, const char *prefix, int32_t prefix_length, const QName *name,
                            const char *value, int32_t length, uint32_t class_bits);
int32_t Element_AttributeQNameNS(PageDocument *pd, void *element, const char *uri, int32_t uri_length,
                                 const char *local, int32_t local_length, QName *out);

int32_t Text_SetData(PageDocument *pd, void *node, const char *text, int32_t length, const OriginRecord *origin);
int32_t Text_AppendData(PageDocument *pd, void *node, const char *text, int32_t length, uint32_t options);
int32_t Text_Split(PageDocument *pd, void *node, int32_t offset, void **out, const OriginRecord *origin);
int32_t Node_Normalize(PageDocument *pd, void *node, const OriginRecord *origin);
int32_t Text_CharRangeToBytes(PageDocument *pd, void *node, int32_t offset, int32_t count, int32_t *byte_offset,
                              int32_t *byte_count);
