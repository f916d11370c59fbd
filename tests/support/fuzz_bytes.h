// Bounded fuzzing of file readers: random byte strings and mutations of a
// real file (bit flips, byte sets, cuts, inserts, repeats), reproducible from
// a seed. A reader's test re-sums each case itself where the format has a
// check sum, so the mutated fields reach the checks behind it.
#pragma once

#include <cstdint>
#include <string>

struct FuzzBytes {
    uint64_t state;
    explicit FuzzBytes(uint64_t seed) : state(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint64_t next();                  // xorshift64*
    uint32_t below(uint32_t bound);   // 0 .. bound-1 (bound > 0)
    // Case i of a run: about one in eight is random bytes of up to max_len,
    // the rest one to four mutations of seed_file.
    std::string make_case(const std::string& seed_file, size_t max_len = 4096);
};
