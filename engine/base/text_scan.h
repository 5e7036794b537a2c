// text_scan.h: text cursors and scanners, number and escape conversions, rectangles and bit sets.
#pragma once

#include <cstdint>

