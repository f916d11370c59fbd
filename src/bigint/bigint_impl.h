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

// Sets a record's words to w[0..n), trimmed, non-negative.
inline void big_set_len(BigInt* a, int32_t n) {
  a->sign_len = big_trim(a->words, n);
}
