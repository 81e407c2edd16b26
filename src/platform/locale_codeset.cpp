/*
 * Looks the codeset up once and keeps the pointer; the UTF-8 test goes through the same look-up.
 */
#include "platform/locale_codeset.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace vorak::platform {

const char* localeCodeset() {
  static const char* const codeset = [] {
    // Must come first: nl_langinfo answers for the locale then in force.
    std::setlocale(LC_CTYPE, "");
    return nl_langinfo(CODESET);
  }();
  return codeset;
}

bool localeCodesetIsUtf8() {
  const char* codeset = localeCodeset();
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

}  // namespace vorak::platform
