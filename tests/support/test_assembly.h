// test_assembly.h: the test host's assembly of the engine (engine_assembly.h).
//
// TestHost_Start assembles the engine without network, files, window and
// (unless its options ask for them) scripts. A tool or test that fills more
// of the host's records later (NetHost_Start's network and files) puts the
// engine together again, saying what it still goes without.
#pragma once

#include <cstdint>

#include "engine/bindings/engine_assembly.h"

// Engine_Assemble with the ASSEMBLY_NO_* parts of leave_out left out, and
// the stand-in characters, which only the browser's host has. False,
// with the first empty slot named in the running test's failures (or on
// standard error outside a test), when a slot is empty.
bool TestHost_Assemble(uint32_t leave_out);
// The same check over the host's records alone, without installing the
// layers again (stand-ins a test put in stay).
bool TestHost_CheckHost(uint32_t leave_out);
