// The last-in first-out stack of big-integer temporaries. Small temporaries
// are carved out of FFT-number blocks while an FFT is set up; the rest come
// from the heap. Temporaries are released by count, in reverse order.
//
// The FFT library supplies the carving through big_temp_carve_hooks; while
// the hooks are empty every temporary is a heap block.
#pragma once

#include <cstdint>

#include "bigint/bigint.h"

struct BigIntTempSlot {
  void* block;         // own heap block, or the FFT number's data
  int32_t bytes_left;  // bytes of the FFT number still free after this slot
  int32_t start;       // -1 heap slot; 0 owns the FFT number; >0 carved offset
  int32_t end;         // byte offset just past this temporary (0 for heap)
};

extern BigIntTempSlot* temp_stack_slots;
extern int32_t temp_stack_count;
extern int32_t temp_stack_capacity;
extern int32_t temp_carve_bytes;  // carve_bytes as last asked

// Seam to the FFT library. carve_bytes returns fft_number_bytes(fft_length),
// or 0 while no FFT is set up; it is asked again whenever a temporary needs a
// fresh number, as every set-up changes it. number_alloc is fft_number_alloc
// (null when memory runs out) and stores the data bytes of the number it
// gives; number_free is fft_number_free.
struct BigTempCarveHooks {
  int32_t (*carve_bytes)(void);
  void* (*number_alloc)(int32_t* bytes);
  void (*number_free)(void*);
};
extern BigTempCarveHooks big_temp_carve_hooks;

// Bytes a temporary of n words occupies: the record and its words, rounded
// up so that the next carved record stays aligned.
int32_t big_temp_bytes(int32_t n);

// A temporary with room for n words; its value is NOT initialised.
// Stops the program with a message when no memory can be had, or when a
// lent number is smaller than the temporary carved from it.
BigInt* big_temp_get(int32_t n);
void big_temp_release(int32_t count);
// Releases every temporary, the slot array and every registered cache (the
// FFT-multiply tables, the division cache). The FFT library's tear-down
// calls it first.
void big_release_caches();
// A module that keeps memory between calls registers the routine that frees
// it when it first fills it; registering again changes nothing.
void big_temp_register_cache(void (*release)());
