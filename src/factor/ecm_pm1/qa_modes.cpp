// QA replay of "qa_ecm": k,b,n,c,sigma,B1,B2 start,B2,expected factor per
// line; a line with b = 1 sets the plan override (its c) and the control
// bits (its B1) for the lines after it.
#include "factor/ecm_pm1/qa_modes.h"

#include <cstdio>

#include "engine/bench.h"
#include "factor/ecm_pm1/ecm_driver.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_qa.h"
#include "factor/ecm_pm1/qa_common.h"

namespace {

struct QaLine {
    double k = 0;
    uint32_t b = 0, n = 0;
    int32_t c = 0;
    double sigma = 0;
    uint32_t b1 = 0, b2_start = 0, b2 = 0;
    char factor[QA_ECM_FACTOR_DIGITS + 1] = {};
    bool control = false;
};

// 1 with the fields read; 0 at the end or for a line that does not match
// (which ends the run, as a missing n does).
int read_line(FILE* f, QaLine* q)
{
    char line[512];
    if (!qa_next_line(f, line, sizeof line)) return 0;
    int used = 0;
    const int got = std::sscanf(line, "%lf,%u,%u,%d,%lf,%u,%u,%u,%79[0-9]%n", &q->k, &q->b, &q->n,
                                &q->c, &q->sigma, &q->b1, &q->b2_start, &q->b2, q->factor, &used);
    if (got >= 3 && q->n == 0) return 0;
    // A control line needs no more than its B1.
    if (got >= 6 && q->b == 1) {
        q->control = true;
        return 1;
    }
    // A factor of more digits than the reader holds is no match either.
    if (got < 9 || line[used] != '\0') return 0;
    return 1;
}

void run_ecm_qa() { ecm_qa_run(); }
void run_pm1_qa() { pm1_qa_run(); }

}  // namespace

int ecm_qa_run()
{
    FILE* f = qa_open("qa_ecm");
    if (!f) return 1;
    int32_t control = 0;
    for (;;) {
        QaLine q;
        if (!read_line(f, &q)) break;
        if (q.control) {
            ecm_qa_plan = q.c;
            control = int32_t(q.b1);
            continue;
        }
        ecm_qa_mode = 1;
        ecm_qa_control = control;
        int32_t r;
        do {
            r = ecm_run(q.k, q.b, q.n, q.c, q.b1, q.b2_start, q.b2, 1, q.sigma);
        } while (r == ECM_QA_AGAIN);
        if (r == ECM_STOP) {
            ecm_factor_clear();
            return qa_finish(f, 0);
        }
        qa_check_expected(q.factor);
    }
    return qa_finish(f, 1);
}

void qa_register_bench_hooks()
{
    bench_ecm_qa = run_ecm_qa;
    bench_pm1_qa = run_pm1_qa;
}
