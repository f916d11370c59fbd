/*
 * Walks the spool's records in order, keeping two kinds and stepping over the rest.
 */
#include "support/spool_read.h"

#include <algorithm>
#include <cstring>

Spooled read_spool(const std::string& bytes)
{
    Spooled s;
    auto u16 = [&](size_t at) { return int(uint8_t(bytes[at])) | int(uint8_t(bytes[at + 1])) << 8; };
    for (size_t at = 1; at + 4 <= bytes.size();) {
        const int kind = int(int16_t(u16(at))), length = u16(at + 2);
        // Kind 0 or a record that runs past the end stops the walk; what was read so far is kept.
        if (kind == 0 || at + 4 + size_t(length) > bytes.size()) break;
        const std::string data = bytes.substr(at + 4, size_t(length));
        // 54 bytes cover the exponent at 48 to 51 and the result kind at 52 and 53.
        if (kind == 4 && length >= 54) {
            int32_t exponent;
            std::memcpy(&exponent, data.data() + 48, 4);
            s.results.push_back({exponent, int(int16_t(u16(at + 4 + 52)))});
        } else if (kind == 3) {
            // The text starts at byte 47 and ends at its first NUL; a shorter record adds nothing.
            s.texts += data.c_str() + std::min<size_t>(47, data.size());
        }
        at += 4 + size_t(length);
    }
    return s;
}
