// net.h: resource loading, the chief header: what other subsystems may call
// of URLs, host names and loading.
#pragma once

#include "engine/net/idn.h"
#include "engine/net/url.h"
#include "engine/net/header_values.h"
#include "engine/net/text_codecs.h"
#include "engine/net/host_address.h"
#include "engine/net/path_match.h"
#include "engine/net/mime.h"
#include "engine/net/multipart.h"
#include "engine/net/content_coding.h"
#include "engine/net/content_classifier.h"
#include "engine/net/body_reader.h"
