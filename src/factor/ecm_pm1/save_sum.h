// Field readers and writers of the P-1 and ECM save files: little-endian
// 32-bit values, byte blocks and residues, each added into a running 32-bit
// wrapping sum (values as unsigned numbers, bytes as signed ones, residues
// as their word count and every word). Each returns 1 on success, 0 on any
// failure, and touches the sum only on success.
#pragma once

#include <cstdint>
#include <cstdio>

#include "fft/fft_number.h"

int sum_write_u32(FILE* f, uint32_t value, uint32_t* sum);
int sum_read_u32(FILE* f, uint32_t* value, uint32_t* sum);
int sum_write_bytes(FILE* f, const uint8_t* data, uint32_t count, uint32_t* sum);
int sum_read_bytes(FILE* f, uint8_t* data, uint32_t count, uint32_t* sum);
// The value of x as word count w (x = 0 fails), then w words.
int sum_write_bigint(FILE* f, FftNumber x, uint32_t* sum);
// Reads a residue into x; w = 0 or more words than a residue can have fail.
int sum_read_bigint(FILE* f, FftNumber x, uint32_t* sum);

// Plain little-endian 32-bit values, not summed.
int write_u32_le(FILE* f, uint32_t value);
int read_u32_le(FILE* f, uint32_t* value);
