/*
 * Formats strings and MS-DOS times as quoted JSON strings.
 */
#include "json.h"

#include <cstdio>

namespace ovse {

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char buf[8];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Take a well-formed UTF-8 sequence as it is, anything else byte by byte.
      size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      bool ok = n > 0 && i + n <= s.size();
      for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
      if (ok) {
        out.append(s, i, n);
        // The loop's own ++i steps over the last byte.
        i += n - 1;
      } else {
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
  }
  return out + "\"";
}

std::string JsonDosTime(uint16_t dosDate, uint16_t dosTime) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "\"%04u-%02u-%02uT%02u:%02u:%02u\"", 1980u + (dosDate >> 9),
                (dosDate >> 5) & 15u, dosDate & 31u, dosTime >> 11u, (dosTime >> 5) & 63u,
                (dosTime & 31u) * 2);
  return buf;
}

}  // namespace ovse
