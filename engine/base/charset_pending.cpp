// charset_pending.cpp: empty module records for charset families not written yet.
//
// Each record stands in for a family module (see "How a charset family plugs
// in" in charset.h). Its ids decode one byte per character and convert by
// copying until the module exists. The module's owner deletes its record
// here and defines the same symbol in its own file.
#include "charset.h"
