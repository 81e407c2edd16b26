// The codeset of the locale that the environment names, shared by vorak and vorak-cmd:
// where it is UTF-8, bytes of 80h and over may reach a terminal as the characters they
// spell; in any other (an 8-bit one takes 80h-9Fh as controls) each is quoted.
#pragma once

namespace vorak::platform {

// The codeset (nl_langinfo's CODESET) of the locale's character type, taken from the
// environment (LC_ALL, LC_CTYPE, LANG) at the first call.
const char* localeCodeset();

// Whether that codeset is UTF-8.
bool localeCodesetIsUtf8();

}  // namespace vorak::platform
