// The ECM QA mode: replays the test cases of the file "qa_ecm" through the
// ECM driver, checks that each finds its expected factor, and lets control
// lines make the driver save, stop and resume at chosen points. The P-1 QA
// mode (pm1_qa_run, file "qa_pm1") lives in pm1_qa.h; both are reached from
// the timing command with the exponents 9991 (ECM) and 9992 (P-1).
#pragma once

// Longest expected factor of a QA line, in digits.
constexpr int QA_ECM_FACTOR_DIGITS = 79;

// 1 when the file was run to its end or could not be opened, 0 when the
// driver asked to stop.
int ecm_qa_run();

// Points the timing command's QA entries (bench_ecm_qa, bench_pm1_qa) at
// the two QA modes.
void qa_register_bench_hooks();
