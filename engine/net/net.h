// net.h: resource loading, the chief header: what other subsystems may call
// of URLs, host names and loading.
#pragma once

#include "engine/net/idn.h"
#include "engine/net/url.h"
