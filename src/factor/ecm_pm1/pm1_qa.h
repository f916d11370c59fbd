// The P-1 QA mode: replays the test cases of the file "qa_pm1" through the
// driver, checks that each finds its expected factor, and lets control lines
// make the driver save, stop and resume at chosen points.
#pragma once

// 1 when the file was run to its end or could not be opened, 0 when the
// driver asked to stop.
int pm1_qa_run();
