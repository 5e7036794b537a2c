// pending_rm71.cpp: a stand-in for the image-map link removal until the
// image-map module lands. No map link records carry a key yet, so there is
// nothing to remove.
#include "engine/layout/pending_rm71.h"

void ImageMap_RemoveLink(PageView *view, const void *key)
{
    (void)view;
    (void)key;
}
