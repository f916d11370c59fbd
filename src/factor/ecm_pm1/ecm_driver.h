// The ECM driver: curves from random (or given) sigma, stage 1 by PRAC
// chains up to B1, stage 2 in rows of width 2D up to B2, the GCDs, save
// points and resumes, progress and results lines, and the work-to-do
// update when the curves are done or a factor ends the work.
#pragma once

#include <cstdint>

constexpr int32_t ECM_STOP = 0;       // work must stop
constexpr int32_t ECM_DONE = 1;       // the entry is finished
constexpr int32_t ECM_QA_AGAIN = 33;  // a QA control bit asked for a resume
// ENGINE_WORK_SKIPPED: the save file cannot be read now; it is kept.

// QA control bits: save, return 33 and clear the bit at these points.
enum EcmQaBit : int {
    ECM_QA_STAGE1_SAVE = 0,
    ECM_QA_STAGE1_GCD = 1,
    ECM_QA_TABLE = 2,
    ECM_QA_NORMALISE = 3,
    ECM_QA_STEP_POINT = 4,
    ECM_QA_ROW_END = 5,
    ECM_QA_STAGE2_GCD = 6,
};

// B2 = 0 asks for a default; B2_start is not used; sigma > 5 runs exactly
// that one curve (a save file of another sigma is not its curve), otherwise
// curves random ones: the first is random and written to the save file
// before it begins, each next follows from the one before, so a rerun from
// any save file of the entry runs the same curves. line: the entry's line in
// worktodo.ini as the work began (null: none), the line the end of its
// curves takes. The curves a save file counts as done are told at the B2
// the file says they reached when that is below B2.
int32_t ecm_run(double k, uint32_t b, uint32_t n, int32_t c, uint32_t b1, uint32_t b2_start,
                uint32_t b2, uint32_t curves, double sigma, const char* line = nullptr);
int32_t ecm_fft_setup(double k, uint32_t b, uint32_t n, int32_t c);
void ecm_title(uint32_t curve, double sigma, uint32_t b1, uint32_t b2);
// A random sigma above 5 with 53 random bits.
double ecm_random_sigma();
// "0x" and the value in upper-case hexadecimal without leading zeros.
void ecm_hex_text(const struct BigInt* a, char* buffer, int32_t size);

// Puts ecm_run into the work engine's hooks.
void ecm_register_engine_hooks();
