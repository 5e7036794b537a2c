// store_files.h: reading and writing the shell's own stored files.
//
// The browser keeps small files of what the user typed (address, form
// input and find histories) and reads files the user names (style files).
// Reads take regular files only, up to a limit, so that a FIFO, a device
// or a huge file neither blocks nor exhausts memory. Writes never touch the
// old file until the new one is whole on disk: the bytes go to a new
// temporary file beside it (mode 0600), which is flushed to the disk and
// then renamed over the old name.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

#include "engine/core/kv_store.h"

// The most the shell reads of one stored file or one file the user names.
enum : int64_t { STORE_FILE_LIMIT = 16 << 20 };

// The whole file at path into *bytes: true, or false (and *bytes empty)
// when it cannot be opened, is not a regular file, cannot be read or holds
// more than limit bytes.
bool StoreFile_Read(const QString &path, int64_t limit, QByteArray *bytes);

// Replaces the file at path with bytes (mode 0600): true, or false with
// the old file untouched.
bool StoreFile_Write(const QString &path, const QByteArray &bytes);

// File operations for a KeyValueStore over the same rules: files opened
// for writing are created with mode 0600 without following a symbolic
// link and flushed to the disk when closed; a file opened for reading must
// be a regular file.
KvFileOps StoreFile_KvOps();
