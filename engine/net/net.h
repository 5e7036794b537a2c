// net.h: resource loading, the chief header: what other subsystems may call
// of URLs, host names, media types, load requests and the loader.
#pragma once

#include "engine/net/body_reader.h"
#include "engine/net/content_classifier.h"
#include "engine/net/idn.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/net/sniff.h"
#include "engine/net/url.h"
