// skin_parser.cpp: stands in for the skin file parser until it is built:
// it reads nothing and accepts a blob that reaches its start position.
#include "widget_system.h"

int Skin_Parse(SkinLoader *loader) { return loader->position <= loader->length; }
