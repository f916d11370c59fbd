// The trial-factoring driver: walks the bit levels of 2^p-1 from the depth
// done to the target depth, runs the 16 class passes of each level slice by
// slice, verifies and reports factors, keeps the save file and updates the
// work file at the end.
#pragma once

#include <cstdint>
#include <cstdio>

// The save file: 32 bytes under the exponent's save-file name.
struct TfSaveFile {
  int16_t kind;        // 2
  uint32_t counter;    // 0
  int16_t format;      // 999
  int16_t found;       // 0 or 1
  int16_t end_known;   // 0 or 1
  int16_t bits_done;   // last completed level
  int16_t pass;        // 0..15
  uint32_t factor_high;
  uint32_t factor_mid;
  uint32_t end_high;
  uint32_t end_mid;
};
constexpr int TF_SAVE_FILE_BYTES = 32;
constexpr int TF_OLD_SAVE_FILE_BYTES = 22;
constexpr int16_t TF_SAVE_FORMAT = 999;

// Deepest level whose end still fits the factor words.
constexpr int32_t TF_MAX_DEPTH = 95;

// Found-flag value for an unusable save file.
constexpr int32_t TF_SAVE_FILE_UNREADABLE = 999;

// Trial-factors 2^p-1 from bits_done to tf_depth_for_exponent(p, work_type).
// save_file: null, or the open save file of p positioned after its 6-byte
// header of kind 2; it is read and closed here. Returns 0 when work must
// stop (state saved) and 1 when done; *found is 1 factor found, 0 none,
// TF_SAVE_FILE_UNREADABLE when the save file could not be used.
int32_t tf_factor_exponent(uint32_t p, uint32_t bits_done, int32_t* found, int32_t work_type,
                           FILE* save_file);

// Writes and reads the save file (little-endian, field by field). Writing
// goes through a temporary file that is renamed over the old one.
int tf_write_save_file(const char* name, const TfSaveFile& s);
// Reads the fields after the 6-byte header; 1 valid, 0 short or out of range.
int tf_read_save_fields(FILE* f, TfSaveFile* s, int* old_layout);
// Fits the end words of a file read by tf_read_save_fields to the level the
// driver resumes with bits_done (the entry's for the old layout) towards
// depth; 0 when no run writes such a file. A depth lowered since the file
// was written brings the end down to the new level (the passes done reach
// past it); a raised one keeps the file's end and sets end known, so that
// the file's level is finished first. A pass runs until the factor words
// reach its end: past the level it searches what the level does not
// record, and past 2^95 the words overflow and the pass never ends. Always
// 1 when nothing is left to do.
int tf_fit_saved_end(TfSaveFile* s, uint32_t bits_done, int32_t depth);
