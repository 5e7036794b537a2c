// computed_page.h: the computed style of every element of a styled page,
// through the stand-in fonts and layout records.
//
//   qvparse [--css FILE]... [--default-css FILE] --computed FILE
#pragma once

#include <string>

#include "support/styled_page.h"

// Builds each element's declared list with the test viewer, computes its
// style (the document element with Style_ComputeRoot, every other element
// under its parent element's record) and prints every element as
// StyledPage_PrintCascade does, with one "~name: value (origin N)" line per
// entry of its computed list.
std::string StyledPage_PrintComputed(StyledPage *page);
