// pil_drawing.h: comparing a raster display with a reference drawing made
// by a PIL script of the checkout.
//
// The script gets the arguments as given (the first is the square canvas
// size) and writes raw RGB bytes, rows top to bottom; every pixel must
// match, and the first ten that do not are reported.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "support/raster_display.h"

// Fails the test when python3 cannot import PIL.
void RequirePil();
// Runs python3 SCRIPT ARGUMENTS (the script relative to the checkout) and
// compares its drawing with the display's surface.
void ExpectPilDrawing(const RasterDisplay &raster, const std::string &script, const std::string &arguments);
