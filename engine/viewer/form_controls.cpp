// form_controls.cpp: the form tree and its control records.
#include "engine/viewer/form_controls.h"
