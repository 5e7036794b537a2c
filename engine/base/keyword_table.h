// keyword_table.h: static name tables and their lookups.
#pragma once

#include <cstdint>

