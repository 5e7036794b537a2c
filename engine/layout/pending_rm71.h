// pending_rm71.h: the image-map link removal that box removal calls, until
// the image-map module declares it.
#pragma once

struct PageView;

// Removes every map link record made with the key (the MAP element's
// record) and unbinds the images that used it.
void ImageMap_RemoveLink(PageView *view, const void *key);
