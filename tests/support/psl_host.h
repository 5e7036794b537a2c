// psl_host.h: the test host's public-suffix answers, from libpsl's copy of
// the Public Suffix List (the list Debian ships in the publicsuffix package).
#pragma once

// Fills HostPslServices with libpsl's list. 1, or 0 when libpsl has none.
int PslHost_Install();
// Puts an empty list in its place: every name is no public suffix, as for
// a host whose libpsl carries no list.
void PslHost_Remove();
