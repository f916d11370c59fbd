// The trial-factoring sieve: the sieve-prime records, the prime table, the
// small-prime pattern with its index, and the 128 clearing routines that
// clear each prime's multiples in a 4 KB segment of candidate bits.
#pragma once

#include <array>
#include <cstdint>

struct TfSievePrime;

// Clears the multiples of one record's prime in the segment that starts at
// buf[0] (4 KB) and may run on into buf[4096..8191]; afterwards the record
// holds the position (and routine) of its next multiple seen from the next
// segment.
using TfClearFn = void (*)(TfSievePrime* rec, uint8_t* buf);

// One sieve prime. Before the first slice of a pass: step = s, position = j
// (first candidate index that s divides). Afterwards: step = s/8 (whole bytes
// of one step), position = byte offset of the next multiple in the segment
// buffer, routine = the clearing routine for that multiple's bit. A step of 0
// ends the table.
struct TfSievePrime {
  uint32_t step;
  uint32_t position;
  TfClearFn routine;
};

constexpr uint32_t TF_SEGMENT_BYTES = 4096;             // one segment
constexpr uint32_t TF_SEGMENT_BITS = TF_SEGMENT_BYTES * 8;
constexpr uint32_t TF_SEGMENT_WORDS = TF_SEGMENT_BYTES / 4;
constexpr uint32_t TF_BUFFER_BYTES = 2 * TF_SEGMENT_BYTES;  // segment + overrun half

constexpr int TF_SIEVE_PRIME_COUNT = 9208;     // 7 .. 95,549
constexpr uint32_t TF_LARGEST_SIEVE_PRIME = 95549;
constexpr int TF_PATTERN_WORDS = 17017;        // 7*11*13*17 words of 32 bits
constexpr int TF_FIRST_CHAINED_RECORD = 4;     // prime 19; 7..17 are in the pattern

// Half the gap to the previous prime, one byte per prime from 7 on (the
// first relative to 5); a zero byte ends it.
extern const std::array<uint8_t, TF_SIEVE_PRIME_COUNT + 1> tf_prime_gap_table;

// Fills the step fields of recs with the sieve primes and ends the table with
// a record of step 0. recs needs TF_SIEVE_PRIME_COUNT + 1 entries.
void tf_decode_prime_table(TfSievePrime* recs);

// The pattern: bit b clear exactly when 7, 11, 13 or 17 divides b.
void tf_build_pattern(uint32_t* pattern);
// Index: entry at tf_pattern_code(r7, r11, r13, r17) is the pattern word d
// whose first cleared bit for each s lies r_s bits after bit 32d.
void tf_build_pattern_index(uint32_t* index);
inline uint32_t tf_pattern_code(uint32_t r7, uint32_t r11, uint32_t r13, uint32_t r17) {
  return ((r7 * 11 + r11) * 13 + r13) * 17 + r17;
}

// Size class of a prime: 0 below 4,096, 1 below 16,384, 2 below 32,768, else 3.
inline int tf_sieve_size_class(uint32_t s) {
  uint32_t t = s / 8;
  return t < 512 ? 0 : t < 2048 ? 1 : t < 4096 ? 2 : 3;
}

// Entry 32*c + 4*b + (r-1)/2: size class c, entry bit b, residue r = s mod 8.
extern const std::array<TfClearFn, 128> tf_sieve_clear;

inline TfClearFn tf_sieve_routine_for(uint32_t s, uint32_t bit) {
  return tf_sieve_clear[32 * tf_sieve_size_class(s) + 4 * (bit & 7) + ((s % 8) - 1) / 2];
}

// Runs the clearing routine of every record from first up to the record of
// step 0, in order.
void tf_sieve_run_chain(TfSievePrime* first, uint8_t* buf);
