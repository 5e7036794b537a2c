// engine_assembly_rows.h: how the assembly's slot tables are written
// (private to engine_assembly*.cpp).
//
// The element-handling rows live in engine_assembly_viewer.cpp: the
// viewer's headers and the table layout's cannot meet in one file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/bindings/engine_assembly.h"

constexpr AssemblySlot AssemblyRow(const char *name, const void *address, size_t size, uint32_t part,
                                   const char *optional)
{
    return AssemblySlot{name, address, size, part, optional};
}

// A slot every program fills; one that a left-out part excuses; one that
// may stay empty, with the reason; the same for a single hook.
#define SLOT(record, slot) AssemblyRow(#record "." #slot, &record.slot, sizeof record.slot, 0, nullptr)
#define PART(part, record, slot) AssemblyRow(#record "." #slot, &record.slot, sizeof record.slot, part, nullptr)
#define OPTIONAL(record, slot, why) AssemblyRow(#record "." #slot, &record.slot, sizeof record.slot, 0, why)
#define HOOK(hook) AssemblyRow(#hook, &hook, sizeof hook, 0, nullptr)
#define OPTIONAL_HOOK(hook, why) AssemblyRow(#hook, &hook, sizeof hook, 0, why)

// Element handling's rows and their count.
const AssemblySlot *AssemblyRows_Viewer(int32_t *count);
// Installs element handling: the viewer and its WML layer.
void AssemblyRows_InstallViewer();
