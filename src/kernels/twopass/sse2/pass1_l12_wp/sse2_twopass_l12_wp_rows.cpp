// The rows of the write-prefetching SSE2 two-pass records with 12 pass-2 levels, in place order.
#include "kernels/twopass/sse2/pass1_l12_wp/sse2_twopass_l12_wp.h"

namespace {

using enum TwoPassTable;
using enum TwoPassFamily;

// table, place, length, Levels2, family, clm, pad, max exponent, timing, table bytes,
// least L2 KB, scratch bytes, sections
const TwoPassRow rows[] = {
    {minus, 86, 655360, 12, write_prefetch, 2, 512, 12650000, 0.041f, 1214848, 0, 10752, 0x10008},
    {minus, 90, 786432, 12, write_prefetch, 2, 512, 15070000, 0.0507f, 1413504, 0, 12928, 0x30},
    {minus, 95, 917504, 12, write_prefetch, 2, 512, 17550000, 0.0607f, 1612416, 1024, 15104, 0x8008008},
    {minus, 96, 917504, 12, write_prefetch, 1, 256, 17550000, 0.0607f, 1612416, 0, 7936, 0x8008008},
    {minus, 101, 1048576, 12, write_prefetch, 2, 512, 20050000, 0.0676f, 1809408, 1024, 17280, 0x40},
    {minus, 102, 1048576, 12, write_prefetch, 1, 256, 20050000, 0.0676f, 1809408, 0, 9088, 0x40},
    {minus, 107, 1310720, 12, write_prefetch, 1, 256, 24930000, 0.0892f, 2207488, 0, 11392, 0x20010},
    {minus, 111, 1572864, 12, write_prefetch, 1, 256, 29690000, 0.113f, 2604672, 0, 13696, 0x60},
    {minus, 116, 1835008, 12, write_prefetch, 1, 256, 34560000, 0.135f, 3002112, 0, 16000, 0x10010010},
    {minus, 121, 2097152, 12, write_prefetch, 1, 256, 39500000, 0.155f, 3397632, 0, 18304, 0x80},
    {minus, 127, 2621440, 12, write_prefetch, 1, 256, 49100000, 0.204f, 4194560, 0, 22912, 0x40020},
    {minus, 131, 3145728, 12, write_prefetch, 1, 256, 58520000, 0.259f, 4989312, 0, 27520, 0xC0},
    {minus, 135, 3670016, 12, write_prefetch, 1, 256, 68130000, 0.323f, 5784064, 0, 32128, 0x20020020},
    {minus, 140, 4194304, 12, write_prefetch, 1, 256, 77910000, 0.382f, 6574080, 0, 36736, 0x100},
    {minus, 144, 5242880, 12, write_prefetch, 4, 1024, 96830000, 0.485f, 8167040, 1024, 168832, 0x80040},
    {minus, 145, 5242880, 12, write_prefetch, 1, 256, 96830000, 0.485f, 8167040, 0, 45952, 0x80040},
    {minus, 148, 6291456, 12, write_prefetch, 4, 1024, 115300000, 0.668f, 9756288, 1024, 202624, 0x180},
    {minus, 149, 6291456, 12, write_prefetch, 1, 256, 115300000, 0.668f, 9756288, 0, 55168, 0x180},
    {minus, 153, 7340032, 12, write_prefetch, 4, 1024, 134200000, 0.886f, 11345536, 1024, 236416, 0x40040040},
    {minus, 154, 7340032, 12, write_prefetch, 1, 256, 134200000, 0.886f, 11345536, 0, 64384, 0x40040040},
    {minus, 158, 8388608, 12, write_prefetch, 4, 1024, 153400000, 1.042f, 12926976, 1024, 270208, 0x200},
    {minus, 159, 8388608, 12, write_prefetch, 1, 256, 153400000, 1.042f, 12926976, 0, 73600, 0x200},
    {ac, 44, 786432, 12, write_prefetch, 2, 512, 15040000, 0.0566f, 1285248, 0, 12928, 0x30},
    {ac, 49, 1048576, 12, write_prefetch, 1, 256, 20000000, 0.0761f, 1682432, 0, 9088, 0x40},
    {ac, 55, 1572864, 12, write_prefetch, 1, 256, 29640000, 0.125f, 2480128, 0, 13696, 0x60},
    {ac, 60, 2097152, 12, write_prefetch, 1, 256, 39390000, 0.169f, 3274752, 0, 18304, 0x80},
    {ac, 65, 3145728, 12, write_prefetch, 1, 256, 58410000, 0.289f, 4870272, 0, 27520, 0xC0},
    {ac, 70, 4194304, 12, write_prefetch, 1, 256, 77700000, 0.425f, 6459392, 0, 36736, 0x100},
    {ac, 74, 6291456, 12, write_prefetch, 4, 1024, 115000000, 0.668f, 9650176, 1024, 202624, 0x180},
    {ac, 75, 6291456, 12, write_prefetch, 1, 256, 115000000, 0.668f, 9650176, 0, 55168, 0x180},
    {ac, 79, 8388608, 12, write_prefetch, 4, 1024, 153100000, 1.042f, 12828672, 1024, 270208, 0x200},
    {ac, 80, 8388608, 12, write_prefetch, 1, 256, 153100000, 1.042f, 12828672, 0, 73600, 0x200},
};

}  // namespace

// Returns a non-owning view of the constant array, which lives as long as the program, so callers
// may keep the span. Its length follows the array (22 minus rows, then 10 ac rows), so adding a
// row needs no separate count. Each row carries its own place, and these fill gaps left by the
// other folders: 86 comes just before the generic 655360 record at 87. Where a length has two
// rows, the wider clm with the 1024 KB cache minimum precedes the clm 1 row with minimum 0, as at
// 144 and 145 for 5242880. The pad is 256 times clm in every row.
std::span<const TwoPassRow> sse2_twopass_l12_wp_rows() { return rows; }
