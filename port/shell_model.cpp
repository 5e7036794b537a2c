// shell_model.cpp: the shell model from the screen size.
#include "port/shell_model.h"

#include <atomic>

namespace {

// Answers with the injected model when one is set, and otherwise looks the screen size up in two
// tables of handheld sizes.
std::atomic<int> injected{-1};

struct Size {
    int width, height;
};
// Portrait sizes of the handheld screens; landscape is the same turned.
const Size kTouch[] = {{240, 320}, {480, 640}, {480, 800}, {240, 400}};
const Size kKeys[] = {{240, 240}, {480, 480}, {176, 220}};

// A turned screen matches too: 320 by 240 finds the entry {240, 320} through the second
// comparison.
bool listed(const Size *sizes, int count, int width, int height)
{
    for (int i = 0; i < count; i++)
        if ((sizes[i].width == width && sizes[i].height == height) ||
            (sizes[i].width == height && sizes[i].height == width))
            return true;
    return false;
}

}  // namespace

int Port_ShellModel(int width, int height)
{
    int model = injected.load();
    if (model >= 0)
        return model;
    if (listed(kTouch, sizeof kTouch / sizeof kTouch[0], width, height))
        return SHELL_MODEL_TOUCH;
    if (listed(kKeys, sizeof kKeys / sizeof kKeys[0], width, height))
        return SHELL_MODEL_KEYS;
    return SHELL_MODEL_DESKTOP;
}

// Any negative value is stored as -1, so the read in Port_ShellModel needs only the test for zero
// or more.
void Port_SetShellModel(int model) { injected.store(model < 0 ? -1 : model); }
