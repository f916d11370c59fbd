// The P-1 QA replay: expected factors found or reported missing, control
// lines forcing stops and resumes, and the QA globals cleared at the end.
#include <gtest/gtest.h>

#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_qa.h"
#include "platform/console_output.h"
#include "pm1_fixture.h"

using namespace pm1_test;

namespace {

TEST_F(Pm1Test, QaReplayChecksEveryCase) {
    write_file("qa_pm1",
               "1,2,67,-1,30,30,3000,193707721\n"       // stage 2
               "1,2,67,-1,30,0,3000,581123163\n"        // a multiple of the found one: missed
               "1,2,1,0,5,0,0,0\n"                      // control: bits 0 and 2
               "1,2,139,-1,457,457,457,5625767248687\n"  // no stage 2
               "1,2,67,-1,30,10,3000,7\r\n"             // 7 is no factor of it: missed
               "1,2,67,1,49,49,49,7327657\n"
               "\n"
               "1,2,89,-1,30,30,300,3\n");              // after the end: not run
    EXPECT_EQ(pm1_qa_run(), 1);
    EXPECT_EQ(results_count("ERROR: Factor not found. Expected "), 2);
    EXPECT_EQ(results_count("ERROR: Factor not found. Expected 581123163\n"), 1);
    EXPECT_EQ(results_count("ERROR: Factor not found. Expected 7\n"), 1);
    EXPECT_EQ(results_count("M89"), 0);
    EXPECT_EQ(results_count("numvals = "), 3);  // the plan lines of the stage-2 cases
    EXPECT_EQ(ecm_qa_mode, 0);
    EXPECT_EQ(ecm_qa_plan, 0);
    EXPECT_EQ(ecm_qa_control, 0);
    EXPECT_EQ(ecm_factor, nullptr);
}

// Lone CRs end the lines of the file as LF and CR LF do.
TEST_F(Pm1Test, QaLinesEndedByLoneCrsAllRun) {
    write_file("qa_pm1", "1,2,67,-1,30,30,3000,193707721\r1,2,67,-1,30,0,3000,581123163\r"
                         "1,2,67,-1,30,10,3000,7\x1a");
    EXPECT_EQ(pm1_qa_run(), 1);
    EXPECT_EQ(results_count("ERROR: Factor not found. Expected 581123163\n"), 1);
    EXPECT_EQ(results_count("ERROR: Factor not found. Expected 7\n"), 1);
    EXPECT_EQ(results_count("ERROR: Factor not found. Expected "), 2);
}

TEST_F(Pm1Test, QaControlLineForcesResumes) {
    // Bits 0 and 2: a stop in the exponent part and one before the pass.
    write_file("qa_pm1", "1,2,1,8,5,0,0,0\n1,2,67,-1,30,30,3000,193707721\n");
    verbose_output = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(pm1_qa_run(), 1);
    const std::string screen = ::testing::internal::GetCapturedStdout();
    verbose_output = 0;
    EXPECT_EQ(results_count("ERROR: Factor not found."), 0);
    // The plan override of the control line was used.
    EXPECT_EQ(results_count("numvals = 7, "), 1);
    // One start and two resumes.
    int starts = 0;
    for (size_t pos = screen.find("P-1 on M67 with B1=30, B2=3000\n"); pos != std::string::npos;
         pos = screen.find("P-1 on M67 with B1=30, B2=3000\n", pos + 1))
        ++starts;
    EXPECT_EQ(starts, 3);
}

TEST_F(Pm1Test, QaStopEndsTheReplay) {
    write_file("qa_pm1", "1,2,67,-1,30,30,3000,193707721\n1,2,139,-1,457,457,457,5625767248687\n");
    stop_at = 10;
    EXPECT_EQ(pm1_qa_run(), 0);
    EXPECT_EQ(ecm_qa_mode, 0);
    EXPECT_EQ(results_count(" has a factor: "), 0);
}

TEST_F(Pm1Test, QaWithoutFile) {
    EXPECT_EQ(pm1_qa_run(), 1);
    EXPECT_EQ(results_count("ERROR"), 0);
}

}  // namespace
