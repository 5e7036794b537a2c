// image_use_stand_ins.cpp: what the image steps call of the image uses,
// until the image-use module (image_use.cpp) replaces this file: no use
// has a box or a rectangle, so nothing is relaid out or repainted.
#include "engine/layout/image_resource.h"

int ImageUse_GetRect(PageView *, ImageUse *, Rect *rect)
{
    *rect = Rect{0, 0, 0, 0};
    return 0;
}

int Layout_MarkImageBoxDirty(PageView *, ImageUse *, int) { return 0; }

void Paint_UpdateImageUse(PageView *, ViewResource *, ImageUse *, int) {}

ViewResource *PageView_MoveImageUses(PageView *, ImageUse *, int) { return nullptr; }
