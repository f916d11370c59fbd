// FFT set-up for one modulus k*b^n+c and the process-wide state it leaves:
// the FFT parameter block, the kernel state block, the kernels' constant
// areas and the operation jump table through which every operation runs.
//
// Kernels take no arguments: they read operands and modes from these globals
// and leave results in the numbers' memory, their headers and maxerr.
#pragma once

#include <cstddef>
#include <cstdint>

struct BigInt;
struct FamilyTable;

// A kernel entry, family operation or normalisation variant.
using OpRoutine = void (*)();

// ---------------------------------------------------------------------------
// Set-up error codes.
inline constexpr int32_t FFT_ERR_VERSION = 1001;    // transform code of another version
inline constexpr int32_t FFT_ERR_TOO_LARGE = 1002;  // no FFT length large enough
inline constexpr int32_t FFT_ERR_K_SMALL = 1003;    // k below 1 (or not a number)
inline constexpr int32_t FFT_ERR_K_LARGE = 1004;    // k above FFT_K_MAX
inline constexpr int32_t FFT_ERR_MEMORY = 1005;     // out of memory
inline constexpr int32_t FFT_ERR_N_SMALL = 1006;    // k*b^n+c below 2: nothing to reduce by

// The largest k a set-up takes, 2^54.
inline constexpr double FFT_K_MAX = 18014398509481984.0;

// Error bits of fft_error_flags.
inline constexpr int32_t FFT_ILLEGAL_SUMOUT = 1;
inline constexpr int32_t FFT_SUMOUT_MISMATCH = 2;

// sumdiff_limit value that switches the sum check off.
inline constexpr double FFT_NO_SUM_CHECK = 1e80;

// ---------------------------------------------------------------------------
// The FFT parameter block.
extern double fft_k;
extern int32_t fft_b;
extern int32_t fft_n;
extern int32_t fft_c;
extern int32_t fft_length;      // N in doubles; 0 when nothing is set up
extern uint32_t fft_setup_serial;  // changes with every set-up and fft_done: caches key on it
extern int32_t rational_fft;    // every word the same size, no weights
extern int32_t bits_per_word;   // floor(fft_bpw)
extern double fft_bpw;          // average bits per word
extern double log2_modulus;     // log2 k + n of the special-form set-up
extern double record_max_bpw;   // max_exponent/N (+0.3 zero-padded)
extern int32_t zero_padded;
extern int32_t generic_reduction;
extern BigInt* generic_modulus;        // N under generic reduction
extern double* generic_modulus_fft;    // N, forward-transformed
extern double* generic_recip_fft;      // scaled reciprocal of N, transformed
extern double* generic_spare_fft;      // the reduction step's temporary
extern int32_t generic_low_words;
extern char modulus_text[40];
extern int32_t fft_error_flags;
extern double maxerr;
extern double sumdiff_limit;
extern int32_t unnorm_add_limit;
extern double transform_count;
extern int32_t norm_variant_index;  // 0..5; bit 0 = round-off check
extern OpRoutine norm_routine;      // the variant the current call ends in
extern int32_t postfft_flag;
extern int32_t addin_row;
extern int32_t addin_offset;
extern double addin_value;
extern double* src_arg;
extern double* src2_arg;
extern double* dest_arg;
extern double* dest2_arg;
extern int32_t int_arg1;
extern int32_t int_arg2;
extern int32_t top_carry_fixup;
extern int32_t k_mul_mode;
extern double k_carry_consts[9];
extern int32_t top_word_offsets[3];
extern int32_t top_addin_offsets[3];
extern int32_t zp_k_words;
extern double zp_k_consts[6];
extern double zp_k_pieces[17];
extern double zp_word_pow2[6];
extern int32_t flags_index_word2;
extern int32_t flags_index_word4;
extern int32_t levels2;
extern int32_t record_clm;
extern int32_t record_pad_word;
extern int32_t record_scratch_bytes;
extern void* table_block;
extern size_t table_block_bytes;  // what table_block holds: the tables the kernels read
extern int32_t alloc_alignment;
extern int32_t alloc_offset;
extern int32_t zeroing_line_limits[8];
extern int32_t zeroing_count_cache;

// ---------------------------------------------------------------------------
// The operation jump table.
struct OpTable {
    OpRoutine op_forward_fft;            // record entry 7
    OpRoutine op_square;                 // record entry 8
    OpRoutine op_mul_transformed;        // record entry 9
    OpRoutine op_mul_both_transformed;   // record entry 10
    OpRoutine op_family[10];             // family slots 0..9
    OpRoutine norm_variants[8];          // one normalisation group
};
static_assert(sizeof(OpTable) == 22 * sizeof(OpRoutine));
extern OpTable op_table;

// Family operation slots (op_family indexes).
enum FamilyOp : int32_t {
    FAM_ADD_NORM = 0,
    FAM_ADD = 1,
    FAM_SUB_NORM = 2,
    FAM_SUB = 3,
    FAM_ADDSUB_NORM = 4,
    FAM_ADDSUB = 5,
    FAM_COPY_ZERO = 6,
    FAM_ADD_TRANSFORMED = 7,
    FAM_SUB_TRANSFORMED = 8,
    FAM_ADDSUB_TRANSFORMED = 9,
};

// First family-table slot of each normalisation group.
inline constexpr int32_t FAMILY_NORM_RATIONAL = 10;
inline constexpr int32_t FAMILY_NORM_RATIONAL_ZP = 18;
inline constexpr int32_t FAMILY_NORM_IRRATIONAL = 22;
inline constexpr int32_t FAMILY_NORM_IRRATIONAL_ZP = 30;

// norm_variant_index values (add 1 for the round-off checking twin).
inline constexpr int32_t NORM_ADDIN = 0;
inline constexpr int32_t NORM_MULC = 2;
inline constexpr int32_t NORM_LOWHALF = 4;
inline constexpr int32_t NORM_CHECK = 1;

// The 20 table addresses the builders produce, by kernel-state field.
enum SetupSlot : int32_t {
    SLOT_PASS2_BLOCK = 0,
    SLOT_PASS2_SINCOS = 1,
    SLOT_SINCOS1 = 2,
    SLOT_SINCOS2 = 3,
    SLOT_SINCOS3 = 4,
    SLOT_SINCOS4 = 5,
    SLOT_SINCOS5 = 6,
    SLOT_PASS2_BLOCK0_1 = 7,
    SLOT_ROW_WEIGHTS = 14,
    SLOT_WEIGHTS = 15,
    SLOT_WORD_FLAGS = 16,
    SLOT_CARRIES = 17,
    SLOT_SCRATCH = 18,
    SLOT_ALLCOMPLEX = 19,
};
extern void* setup_table_slots[20];

// ---------------------------------------------------------------------------
// The kernel state block: table pointers and loop counts the loader fills,
// and the kernels' own working variables.
struct KernelState {
    double* pass2_block_table;
    double* pass2_sincos_table;
    double* sincos_table1;
    double* sincos_table2;
    double* sincos_table3;
    double* sincos_table4;
    double* sincos_table5;
    double* pass2_block0_table1;
    double* pass2_block0_table2;
    double* pass2_block0_table3;
    double* pass2_block0_table4;
    double* pass2_block0_table5;
    double* pass2_block0_table6;
    double* pass2_block0_table7;  // copied, read by no kernel
    double* row_weights;
    double* weights;
    uint8_t* word_flags;
    double* carries;
    double* scratch_area;
    double* allcomplex_table;
    double* zp_products_next;
    uint32_t pass2_block_stride;
    uint32_t norm_row_stride;
    uint32_t norm_page_step;
    uint8_t* norm_flags_ptr;
    double* norm_weights_ptr;
    uint32_t addsub_scratch;
    uint32_t norm_block_step;
    int32_t norm_block_back;
    int32_t block_pad;
    uint32_t block_count;
    uint32_t packed_group_counts;
    uint32_t loop_count;
    uint32_t level_loop_count1;
    uint32_t level_loop_count2;
    uint32_t level_loop_count3;
    uint32_t level_loop_count4;
    uint32_t lowhalf_pending;
    uint32_t zp_mulc_pending;
    uint32_t fft_operation;
    uint32_t kernel_clm;
    uint32_t loop_counter1;
    uint32_t loop_counter2;
    uint32_t loop_counter3;
    uint32_t loop_counter4;
    uint32_t loop_counter5;
    uint32_t rows_per_page;
    uint32_t pages_per_block;
};
extern KernelState kernel_state;

// The kernels' constant areas, filled from the constant block by the loader
// (pairs hold one value twice, one per SSE2 lane; size tables are the eight
// entries of the block repeated four times).
struct KernelConstants {
    double top_carry_factor;
    alignas(16) double top_carry_factor_pair[2];
    double round_const;          // x87 rounding bias 3*2^62
    double round_const2;
    alignas(16) double round_const_pair[2];  // SSE2 rounding bias 3*2^51
    alignas(16) double round_const2_pair[2];
    double sqrthalf;
    alignas(16) double sqrthalf_pair[2];
    double sumout_scale;
    alignas(16) double norm_scale_pair[2];
    alignas(16) double zp_carry_pair1[2];
    alignas(16) double zp_carry_pair2[2];
    alignas(16) double zp_carry_pair3[2];
    alignas(16) double zp_carry_pair4[2];
    alignas(16) double carry_recip_table[32];
    alignas(16) double round_table[32];
    alignas(16) double round_table2[32];
    double radix5_consts[8];
    alignas(16) double radix5_pairs[8][2];
    double radix3_consts[3];
    alignas(16) double radix3_pairs[3][2];
    double radix7_consts[9];
    alignas(16) double radix7_pairs[6][2];
    alignas(16) double small_mul_const[2];  // the multiplier m in both lanes
    alignas(16) double zp_mulc_consts[5][2];
    // Two-pass SSE2: per-lane weight corrections selected by a word-flag
    // byte (bit 6 lane 0, bit 7 lane 1), as 16 pairs: 0.5 for forward
    // weights, 2.0 for inverse weights where the bit is set, else 1.0.
    alignas(16) double weight_fix_inverse[32];
    alignas(16) double weight_fix_forward[32];
    alignas(16) double two_pair[2];
    alignas(16) double half_pair[2];
    alignas(16) uint64_t abs_mask[2];
};
extern KernelConstants kernel_consts;

// Zero-padded products of the saved high words, alive from a pointwise step
// to the end of the same call's normalisation; entry 7 stays 0.0.
extern double zp_products[8];

// Two-pass accumulators of one inverse pass, lane-wise: the sum of the
// inverse-transform outputs and the largest round-off error.
alignas(16) extern double sum_accum[2];
alignas(16) extern double roundoff_accum[2];
// Temporaries of one kernel routine; nothing stays there between routines.
alignas(16) extern double kernel_scratch[32];
alignas(16) extern double sse2_weight_scratch[512];

// ---------------------------------------------------------------------------
// Interfaces.

// Sets up arithmetic modulo k*b^n+c; forced_length 0 lets the selection
// choose; a forced length whose words cannot hold the number gives
// FFT_ERR_TOO_LARGE, as a number too large for every length does. Under
// generic reduction a forced length shorter than the plain multiplication's
// own choice is passed over for that choice. Returns 0
// or one of the FFT_ERR_* codes. A set-up still in force is ended first
// (fft_done): its numbers are freed.
int32_t fft_setup(double k, uint32_t b, uint32_t n, int32_t c, uint32_t forced_length);
// What fft_setup would answer for the modulus alone, without setting up:
// FFT_ERR_TOO_LARGE when no length can hold it, FFT_ERR_K_SMALL or
// FFT_ERR_K_LARGE for k, FFT_ERR_N_SMALL for a modulus below 2, else 0. It
// leaves selected_record changed.
int32_t fft_setup_check(double k, uint32_t b, uint32_t n, int32_t c);
// Whether k*b^n+c is below 2 (k from 1 on).
bool fft_modulus_below_two(double k, uint32_t b, uint32_t n, int32_t c);
int32_t fft_setup_special(double k, uint32_t b, uint32_t n, int32_t c, uint32_t forced_length);
int32_t fft_setup_generic(const BigInt* modulus, uint32_t forced_length);
int32_t fft_setup_plain(uint32_t bits, uint32_t forced_length);
// The bits a plain set-up of `bits` lays out on `length` words whose record
// carries max_exponent: rounded up to whole words where the record holds
// that, and at least 12 a word. The words of a generic reduction on that
// length stand for a number of this many bits.
uint32_t fft_plain_bits(uint32_t bits, uint32_t length, uint32_t max_exponent);
// The bits of the plain multiplication beneath a generic reduction modulo a
// number of modulus_bits bits: room for a product and its quotient's guard.
inline uint32_t fft_generic_plain_bits(uint32_t modulus_bits) { return 2 * modulus_bits + 84; }

// Loads the selected record and the constant block at src_arg into the
// kernel globals and op_table.
void fft_load_record();
// Copies six multiply-by-constant doubles from src_arg into the kernels.
void fft_load_mulconst();

// Ends the set-up: frees tables, numbers and the generic modulus.
void fft_done();

// A kernel family whose own arithmetic needs tables beyond the record's
// registers how to size them for the selected record and how to build them;
// every set-up that selects a record of that family builds them into
// kernel_table_block, which fft_done frees. bytes() returns 0 for a record
// the family cannot run (its areas too small for its layout): the set-up
// then fails with FFT_ERR_MEMORY, the code of a record's areas that do not
// fit, before anything is written.
void fft_register_table_hook(const FamilyTable* family, size_t (*bytes)(), void (*build)(char* mem));
extern void* kernel_table_block;
extern size_t kernel_table_bytes;

// Points the big-integer temporaries' carving at FFT numbers (every set-up
// does this itself).
void fft_install_carve_hooks();
