// password_store.h: the saved form of the credentials the user chose to keep.
//
// The engine host asks for the image at shut-down, stores it enciphered in
// its password file, and hands the plain image back at start. This module
// only builds and parses the plain image; the layout is in
// password_store.cpp.
#pragma once

#include <cstdint>

#include "engine/net/http_auth.h"

// Results of PasswordStore_Parse.
enum : int {
    PASSWORD_STORE_OK = 0,
    PASSWORD_STORE_MALFORMED = -1,
    PASSWORD_STORE_NO_MEMORY = -6,
    PASSWORD_STORE_FOREIGN = -8,     // written on another device
};

// With a null buffer: the bytes the image of the cache needs. With a
// buffer: writes the image and returns the bytes written (0 when size is
// below 12); a buffer too small gets the records that fit, ended where
// room is left.
int32_t PasswordStore_Build(AuthCache *cache, uint8_t *buffer, int32_t size);
// Clears the cache's credentials and reads the image's back into it; the
// entries read are not active. PASSWORD_STORE_*: what was read before a
// fault stays in the cache.
int PasswordStore_Parse(AuthCache *cache, const uint8_t *image, int32_t length);
