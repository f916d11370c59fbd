// Helpers shared by the big-integer sources only: fatal stops, views and
// the trimming of word counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bigint/bigint.h"

// Prints the message and stops the program (exhausted memory, a value
// outside a routine's range).
[[noreturn]] void big_fatal(const char* what);

// Words in use after dropping leading zero words of w[0..n).
inline int32_t big_trim(const uint32_t* w, int32_t n) {
  while (n > 0 && w[n - 1] == 0) --n;
  return n;
}

// A record that owns nothing: len words of a's memory from word from on,
// trimmed, with the room that is left after from (0 when a's room is unknown).
inline BigInt big_view(const BigInt* a, int32_t from, int32_t len) {
  BigInt v;
  v.words = a->words + from;
  v.sign_len = len > 0 ? big_trim(v.words, len) : 0;
  v.room = a->room > 0 ? a->room - from : 0;
  return v;
}

// b = b + hi*2^(32k) for non-negative b and hi; words of b below k that it
// does not reach are zero-filled first. b needs room for the sum.
void big_add_at_offset(const BigInt* hi, BigInt* b, int32_t k);

// b = a*b (non-negative) by cutting b at word k: b = b1*2^(32k) + b0, both
// parts multiplied by big_mul_auto.
void big_mul_split(const BigInt* a, BigInt* b, int32_t k);

// Sets a record's words to w[0..n), trimmed, non-negative.
inline void big_set_len(BigInt* a, int32_t n) {
  a->sign_len = big_trim(a->words, n);
}
