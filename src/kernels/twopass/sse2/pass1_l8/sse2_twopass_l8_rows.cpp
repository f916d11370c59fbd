// The rows of the SSE2 two-pass records with 8 pass-2 levels, in place order.
#include "kernels/twopass/sse2/pass1_l8/sse2_twopass_l8.h"

namespace {

using enum TwoPassTable;
using enum TwoPassFamily;

// table, place, length, Levels2, family, clm, pad, max exponent, timing, table bytes,
// least L2 KB, scratch bytes, sections
const TwoPassRow rows[] = {
    {minus, 31, 10240, 8, write_prefetch, 4, 896, 214400, 0.00047f, 59904, 0, 0, 0x4002},
    {minus, 32, 10240, 8, generic, 4, 896, 214400, 0.00047f, 59904, 0, 0, 0x4002},
    {minus, 33, 12288, 8, write_prefetch, 4, 896, 255300, 0.00059f, 69632, 0, 0, 0xC},
    {minus, 34, 12288, 8, generic, 4, 896, 255300, 0.00059f, 69632, 0, 0, 0xC},
    {minus, 35, 14336, 8, write_prefetch, 4, 896, 297300, 0.000716f, 79488, 0, 0, 0x2002002},
    {minus, 36, 14336, 8, generic, 4, 896, 297300, 0.000716f, 79488, 0, 0, 0x2002002},
    {minus, 37, 16384, 8, write_prefetch, 4, 896, 340400, 0.000787f, 89088, 0, 0, 0x10},
    {minus, 38, 16384, 8, generic, 4, 896, 340400, 0.000787f, 89088, 0, 0, 0x10},
    {minus, 39, 20480, 8, write_prefetch, 4, 896, 423300, 0.00103f, 107904, 0, 0, 0x8004},
    {minus, 40, 20480, 8, generic, 4, 896, 423300, 0.00103f, 107904, 0, 0, 0x8004},
    {minus, 41, 24576, 8, write_prefetch, 4, 896, 504600, 0.00132f, 127232, 0, 0, 0x18},
    {minus, 42, 24576, 8, generic, 4, 896, 504600, 0.00132f, 127232, 0, 0, 0x18},
    {minus, 43, 28672, 8, write_prefetch, 4, 896, 587500, 0.00156f, 146688, 0, 0, 0x4004004},
    {minus, 44, 28672, 8, generic, 4, 896, 587500, 0.00156f, 146688, 0, 0, 0x4004004},
    {minus, 45, 32768, 8, write_prefetch, 4, 896, 671400, 0.00175f, 165888, 0, 0, 0x20},
    {minus, 46, 32768, 8, generic, 4, 896, 671400, 0.00175f, 165888, 0, 0, 0x20},
    {ac, 17, 12288, 8, write_prefetch, 4, 896, 254800, 0.000626f, 64896, 0, 0, 0xC},
    {ac, 18, 12288, 8, generic, 4, 896, 254800, 0.000626f, 64896, 0, 0, 0xC},
    {ac, 19, 16384, 8, write_prefetch, 4, 896, 339100, 0.000857f, 84224, 0, 0, 0x10},
    {ac, 20, 16384, 8, generic, 4, 896, 339100, 0.000857f, 84224, 0, 0, 0x10},
    {ac, 21, 24576, 8, write_prefetch, 4, 896, 503400, 0.00135f, 123904, 0, 0, 0x18},
    {ac, 22, 24576, 8, generic, 4, 896, 503400, 0.00135f, 123904, 0, 0, 0x18},
    {ac, 23, 32768, 8, write_prefetch, 4, 896, 669600, 0.00179f, 162816, 0, 0, 0x20},
    {ac, 24, 32768, 8, generic, 4, 896, 669600, 0.00179f, 162816, 0, 0, 0x20},
};

}  // namespace

// The span views the file's static array, so it stays valid for the whole run, and its length
// follows the rows when some are added or removed. Within each table the places run without gaps,
// two per length: write_prefetch, then generic, alike in every other field. The last field packs
// up to three 11-bit section sizes, lowest bits first, which must add up to the block count, here
// length / 1024: 0x4002 holds 2 and 8 for the 10 blocks of 10240, 0x2002002 holds 2, 4 and 8 for
// the 14 of 14336. The plan refuses a record whose sections break that split.
std::span<const TwoPassRow> sse2_twopass_l8_rows() { return rows; }
