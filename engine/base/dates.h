// dates.h: DateTime arithmetic, calendar fields, parsing and formatting.
#pragma once

#include <cstdint>

