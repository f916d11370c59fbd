// The trial-factoring engine: the words it shares with the driver and the
// benchmark, its per-exponent set-up, and the slice that sieves four
// segments of one class of candidates q = 2kp+1 and tests the survivors.
#pragma once

#include <cstdint>

#include "factor/tf/tf_sieve.h"

// ---- Words shared with the driver ----------------------------------------

extern int32_t tf_pass;          // class index 0..15 of the pass
extern uint32_t tf_factor_high;  // bits 64..95 of the next slice's start / of a factor
extern uint32_t tf_factor_mid;   // bits 32..63
extern uint32_t tf_factor_low;   // p at set-up; bits 0..31 of a factor
extern uint8_t* tf_work_area;    // TF_WORK_AREA_BYTES, aligned to 65,536

constexpr uint32_t TF_WORK_AREA_BYTES = 1000000;
constexpr uint32_t TF_WORK_AREA_ALIGN = 65536;

// The engine's parameter block; the SSE2 powering fields are filled by
// tf_setup for the pass's start.
struct TfParams {
  uint32_t sse2_exp_bits[32];
  int32_t sse2_exp_bit_count;
  double sse2_start_power[2];
  int32_t sse2_shift_fold;
  int32_t sse2_shift_start;
  int32_t sse2_shift_quot;
  double sse2_recip_scale;
  uint64_t sse2_mask30[2];
  uint64_t sse2_mask28[2];
};
extern TfParams tf_params;

// Candidate classes q mod 120, in pass order.
extern const uint32_t tf_class_residues[16];

// ---- Kernels ------------------------------------------------------------

// Tests the survivors of the segment in the buffer's first half. Returns 1
// with the factor in the factor words, else 0.
using TfKernelFn = int (*)();

enum TfKernelSlot {
  TF_KERNEL_96 = 0,
  TF_KERNEL_SSE2_74,
  TF_KERNEL_SSE2_96,
  TF_KERNEL_64,
  TF_KERNEL_CMOV,
  TF_KERNEL_486,
  TF_KERNEL_X87_60,
  TF_KERNEL_X87_62,
  TF_KERNEL_SLOTS
};

struct TfKernelRecord {
  const char* name;
  TfKernelFn run;
};
extern const TfKernelRecord tf_kernel_table[TF_KERNEL_SLOTS];

// The kernel for a slice whose largest candidate has high word H and middle
// word M, on a processor with the cpu_flags bits flags (0x01 RDTSC, 0x02
// CMOV, 0x10 SSE2).
TfKernelSlot tf_select_kernel(uint32_t H, uint32_t M, uint32_t flags);

// Where the engine reads the processor features; the program points it at
// cpu_flags, tests at a mask.
extern uint32_t (*tf_cpu_flags_source)();

// ---- Engine state ---------------------------------------------------------

struct TfEngine {
  uint32_t p;
  uint32_t two_p;
  uint64_t step[32];           // i * 120p
  double step_f[32];
  uint64_t word_step;          // 32 * 120p
  double word_step_f;          // 3,840p
  TfSievePrime* primes;        // region at +0
  uint32_t* pattern;           // +0x30000
  uint32_t* pattern_index;     // +0x50000
  uint8_t* segment;            // +0x70000, 8 KB
  TfSievePrime* first_chained; // the fifth record (prime 19)
  TfSievePrime* end_record;
  uint32_t pass_started;
  uint32_t pattern_position;
  uint32_t segments_left;
  unsigned __int128 current;   // q of bit 0 of the segment being scanned
  // Powering split of p for the slice: p = e * 2^tail_count + tail.
  uint32_t e;
  uint32_t tail;               // the tail bits, left-aligned
  int32_t tail_count;
  // The exact kernels' split: a top part small enough that 2^top < q.
  uint32_t top;
  uint32_t low_bits;           // right-aligned
  int32_t low_count;
  TfKernelSlot kernel;
  uint32_t cpu_flags;
};
extern TfEngine tf_engine;

// Set-up for the exponent in tf_factor_low over tf_work_area; clears the
// pass-started flag. Answers tf_params.
TfParams* tf_engine_setup();

// One slice: 1 factor found (in the factor words), 2 done without a factor
// (the factor words hold the upper words of the next slice's start).
int tf_engine_slice();

// Every candidate below 2^32 in one call (both factor words 0).
int tf_engine_small_factors();

// Powering split and kernel choice for the slice starting at the factor words.
void tf_engine_pass_setup();

// First candidate >= start with q = 1 (mod 2p) and q mod 120 = residue.
unsigned __int128 tf_first_candidate(unsigned __int128 start, uint32_t p, uint32_t residue);

// Index j in [0, s) of the first candidate q + j*120p that s divides.
uint32_t tf_first_multiple(unsigned __int128 q, uint32_t p, uint32_t s);

// Candidates a slice covers (4 segments of 32,768).
constexpr uint32_t TF_SLICE_SEGMENTS = 4;
constexpr uint64_t TF_SLICE_CANDIDATES = uint64_t{TF_SLICE_SEGMENTS} * TF_SEGMENT_BITS;
