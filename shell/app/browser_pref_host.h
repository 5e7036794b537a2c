// browser_pref_host.h: the preference record as the engine host reads it.
#pragma once

#include "shell/host/host_prefs.h"

class CBrowserPref;

// The host's calls on `pref`, which must outlive the host that uses them.
HostPrefs Pref_HostPrefs(CBrowserPref *pref);
