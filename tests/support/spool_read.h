// The result records and texts a run left in its spool file, as a test
// reads them back: a flag byte, then records of a 16-bit kind, a 16-bit
// length and that many bytes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Spooled {
    std::vector<std::pair<int32_t, int>> results;  // exponent, result kind
    std::string texts;                             // the text records, joined
};
Spooled read_spool(const std::string& bytes);
