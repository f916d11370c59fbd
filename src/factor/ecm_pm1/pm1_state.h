// The state record of one P-1 run: which stage it is in, how far stage 1
// and stage 2 have come, and the stage-2 segment in progress with its
// pairing bitmap (one bit per odd number still to be covered).
#pragma once

#include <cstdint>

enum Pm1Stage : uint32_t {
    PM1_STATE_STAGE1_REST = 0,   // stage 1, the primes after the exponent part
    PM1_STATE_STAGE2 = 1,
    PM1_STATE_STAGE2_DONE = 2,   // stage-2 GCD taken
    PM1_STATE_STAGE1_EXP = 3,    // stage 1, the exponent part
};

struct Pm1State {
    uint32_t state = PM1_STATE_STAGE1_EXP;
    uint32_t b1_done = 0;
    uint32_t b1_target = 0;
    uint32_t b2_done = 0;
    uint32_t b2_start = 0;
    uint32_t b2_end = 0;
    uint32_t residue_count = 0;
    uint32_t first_residue = 0;
    uint32_t residues_per_pass = 0;
    uint8_t* bitmap = nullptr;   // owned; freed by pm1_state_clear
    uint32_t bitmap_bytes = 0;
    uint32_t pairs = 0;
    uint32_t pairs_done = 0;
};

// Frees the bitmap and resets every field.
void pm1_state_clear(Pm1State* s);
void pm1_bitmap_free(Pm1State* s);

// Bit of odd number v in the bitmap.
inline bool pm1_bit(const Pm1State* s, uint64_t v) {
    return (s->bitmap[v >> 4] >> ((v >> 1) & 7)) & 1;
}
inline void pm1_bit_set(Pm1State* s, uint64_t v) {
    s->bitmap[v >> 4] |= uint8_t(1u << ((v >> 1) & 7));
}
inline void pm1_bit_clear(Pm1State* s, uint64_t v) {
    s->bitmap[v >> 4] &= uint8_t(~(1u << ((v >> 1) & 7)));
}
