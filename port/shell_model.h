// shell_model.h: which kind of handheld shell the screen stands for.
//
// Model 2 is the touch-screen shell (dialogs and sheets take the whole
// screen, with a Done button and the input panel down), model 3 the
// key-only shell (sheets take the whole screen only), model 0 a desktop
// (dialogs keep their own size). Tests set the answer.
#pragma once

enum : int { SHELL_MODEL_DESKTOP = 0, SHELL_MODEL_TOUCH = 2, SHELL_MODEL_KEYS = 3 };

// The model for a screen of that size in pixels: the handheld sizes give
// 2 (3 for the square ones), everything else 0; or the injected model.
int Port_ShellModel(int width, int height);
// Injects a model; -1 goes back to the answer from the screen size.
void Port_SetShellModel(int model);
