// loader_internal.h: what the loader's files (loader.cpp, loader_tick.cpp,
// loader_cache.cpp) share and nobody else calls.
#pragma once

#include <cstdint>

#include "engine/net/loader.h"

// The job held by a node of the job tree.
LoadJob *loader_job_of_node(ResourceLoader *loader, int32_t node);
// The links of a node of the job tree.
IdTreeLinks loader_node_links(ResourceLoader *loader, int32_t node);
// Adds the job at the end of the ready list (ready 1) or takes it out of
// it, parked (ready 0); nothing when it already stands so.
void loader_set_ready(ResourceLoader *loader, LoadJob *job, int ready);
