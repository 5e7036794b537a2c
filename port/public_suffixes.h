// public_suffixes.h: the host's public-suffix answers (engine/base/host_psl.h)
// from libpsl's copy of the Public Suffix List.
#pragma once

#include "engine/base/host_psl.h"

// A record that asks libpsl's list: the list built into libpsl when it has
// one, else the newest list file it knows of (Debian's publicsuffix
// package). An empty record when libpsl finds no list at all.
HostPsl PublicSuffixes_Record();
