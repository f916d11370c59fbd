// The state record of one P-1 run: which stage it is in, how far stage 1
// and stage 2 have come, the stage-2 segment in progress with its pairing
// bitmap (one bit per odd number still to be covered), or where the split
// of a GCD of all of N stands.
#pragma once

#include <cstdint>

enum Pm1Stage : uint32_t {
    PM1_STATE_STAGE1_REST = 0,   // stage 1, the primes after the exponent part
    PM1_STATE_STAGE2 = 1,
    PM1_STATE_STAGE2_DONE = 2,   // stage-2 GCD taken
    PM1_STATE_STAGE1_EXP = 3,    // stage 1, the exponent part
    // A GCD of all of N taken again a prime at a time (the split). Its
    // walk's place is kept in fields no split uses otherwise: the counter is
    // the last prime taken (0: none yet), pairs how many of that prime's
    // powers are in, first_residue how many primes of the stage-1 special
    // factor are in, pairs_done how many primes are still to be taken one at
    // a time (0: a group at a time). b2_start is where the stages' stage 2
    // began; there is no bitmap.
    PM1_STATE_SPLIT1 = 4,         // stage 1's GCD: stage 1 again
    PM1_STATE_SPLIT2_STAGE1 = 5,  // stage 2's GCD: stage 1 again
    PM1_STATE_SPLIT2 = 6,         // stage 2's GCD: stage 2 again
};

inline bool pm1_state_is_split(uint32_t state) {
    return state >= PM1_STATE_SPLIT1 && state <= PM1_STATE_SPLIT2;
}
// The states whose file holds a second number after x: stage 2's
// accumulator, or the value the split takes again.
inline bool pm1_state_has_acc(uint32_t state) {
    return state == PM1_STATE_STAGE2 || pm1_state_is_split(state);
}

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
