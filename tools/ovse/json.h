// The small piece of JSON that `ovse info --json` and `ovse list --json` write: strings.
#pragma once

#include <cstdint>
#include <string>

namespace ovse {

// A JSON string, quotes included. Well-formed UTF-8 passes as it is; a byte that is not part
// of a well-formed sequence comes out as the Latin-1 character it encodes (\u00XX), so that
// the output is always valid JSON.
std::string Json(const std::string& s);

// An MS-DOS date and time as ISO 8601 without a zone ("2024-05-01T12:30:58"): the archive
// keeps local time and no zone.
std::string JsonDosTime(uint16_t dosDate, uint16_t dosTime);

}  // namespace ovse
