/*
 * Produces repeatable pseudo-random input for fuzz tests. Every choice in make_case is drawn
 * through next, directly or through below, so the same starting state, seed file and max_len give
 * the same case. A case is either pure noise or the seed file after one to four mutations.
 */
#include "support/fuzz_bytes.h"

// An xorshift step; the multiplication scrambles only the returned value. A zero state would stay
// zero and return 0 forever.
uint64_t FuzzBytes::next()
{
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
}

// Gives 0 to bound - 1; bound must not be 0.
uint32_t FuzzBytes::below(uint32_t bound)
{
    return static_cast<uint32_t>(next() % bound);
}

namespace {

// Values that sit on the bounds readers check against.
constexpr uint32_t kInteresting[] = {0u, 1u, 2u, 7u, 8u, 0x7Fu, 0x80u, 0xFFu, 0x100u, 0xFFFFu,
                                     0x10000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};

}  // namespace

std::string FuzzBytes::make_case(const std::string& seed_file, size_t max_len)
{
    if (seed_file.empty() || below(8) == 0) {
        std::string s(below(static_cast<uint32_t>(max_len) + 1), '\0');
        for (char& c : s) c = static_cast<char>(next());
        return s;
    }
    std::string s = seed_file;
    const uint32_t rounds = 1 + below(4);
    for (uint32_t r = 0; r < rounds; ++r) {
        // A cut at 0 empties the string, and below(0) would divide by zero.
        if (s.empty()) s.push_back('\0');
        const uint32_t at = below(static_cast<uint32_t>(s.size()));
        switch (below(6)) {
        case 0:  // one bit
            s[at] = static_cast<char>(s[at] ^ (1 << below(8)));
            break;
        case 1:  // one byte
            s[at] = static_cast<char>(next());
            break;
        case 2: {  // a 32-bit field set to a boundary value, on a 4-byte step
            // Rounds down, so at = 7 gives pos = 4. The value goes in low byte first and stops at
            // the end of the string.
            const size_t pos = at & ~size_t{3};
            const uint32_t v = kInteresting[below(sizeof kInteresting / sizeof kInteresting[0])];
            for (size_t b = 0; b < 4 && pos + b < s.size(); ++b) s[pos + b] = static_cast<char>(v >> (8 * b));
            break;
        }
        case 3:  // cut
            s.resize(at);
            break;
        case 4:  // insert random bytes
            s.insert(at, std::string(1 + below(16), static_cast<char>(next())));
            break;
        default:  // repeat a stretch
            s.insert(at, s.substr(below(static_cast<uint32_t>(s.size())), 1 + below(64)));
            break;
        }
    }
    if (s.size() > 2 * max_len + seed_file.size()) s.resize(2 * max_len + seed_file.size());
    return s;
}
