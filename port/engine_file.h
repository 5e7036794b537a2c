// engine_file.h: files by engine path, for the engine's host records.
//
// Engine paths are the unescaped paths of file: URLs, and here they are
// POSIX paths already. Opening cuts the path at its first "?" (a query
// left on a file URL), unless the "?" is its first character. The mode
// word is the engine's (engine/net/host_net.h): bit 0 read, bit 1 write,
// bits 2 to 4 the creation rule, and the private and no-follow bits.
// Every call reports failure as -1 and never throws.
#pragma once

#include <cstdint>

// The platform path of an engine path as a new malloc block, or null.
char *EnginePathToPlatform(const char *path);
// A file descriptor, or -1. Creation rules: 0 existing, 4 open or create,
// 8 truncate existing, 12 create or replace, 20 and 28 new only; 16 and 24
// fail. Truncation without write access fails; a folder never opens.
intptr_t EngineFile_Open(const char *path, uint32_t mode);
// Bytes read (0 at the end), or -1.
int32_t EngineFile_Read(intptr_t file, void *buffer, int32_t count);
// Bytes written (all of them unless the disk refuses part), or -1.
int32_t EngineFile_Write(intptr_t file, const void *bytes, int32_t count);
// 0, or -1.
int EngineFile_Close(intptr_t file);
int64_t EngineFile_Size(intptr_t file);
// Moves the position to offset bytes from the start: the new position, or -1.
int64_t EngineFile_Seek(intptr_t file, int64_t offset);
int EngineFile_Flush(intptr_t file);
// Makes every file written in the folder reach the disk, names included,
// with one flush of the file system that holds it. 0, or -1.
int EngineFile_FlushFolder(const char *path);
// Deletes by engine path (no "?" cut). 0, or -1.
int EngineFile_Delete(const char *path);
// Puts the closed file `from` in place of `to` so that a crash leaves one
// of the two whole: the data reach the disk, then the rename, then the
// folder entry. 0, or -1 with nothing changed.
int EngineFile_Rename(const char *from, const char *to);
