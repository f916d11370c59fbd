// QA replay of "qa_pm1": k,b,n,c,B1,B2 start,B2,expected factor per line; a
// line with n = 1 sets the plan override (its c) and the control bits (its
// B1) for the lines after it.
#include "factor/ecm_pm1/pm1_qa.h"

#include <cstdio>

#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_driver.h"
#include "factor/ecm_pm1/qa_common.h"

namespace {

constexpr int QA_FACTOR_DIGITS = 79;

struct QaLine {
    double k = 0;
    uint32_t b = 0, n = 0;
    int32_t c = 0;
    uint32_t b1 = 0, b2_start = 0, b2 = 0;
    char factor[QA_FACTOR_DIGITS + 1] = {};
};

// 1 with the fields read; 0 at the end or for a line that does not match.
int read_line(FILE* f, QaLine* q) {
    char line[512];
    if (!qa_next_line(f, line, sizeof line)) return 0;
    int used = 0;
    const int got = std::sscanf(line, "%lf,%u,%u,%d,%u,%u,%u,%79[0-9]%n", &q->k, &q->b, &q->n,
                                &q->c, &q->b1, &q->b2_start, &q->b2, q->factor, &used);
    // A factor of more digits than the reader holds is no match either.
    if (got < 8 || line[used] != '\0') return q->n == 1 && got >= 5 ? 1 : 0;
    return 1;
}

}  // namespace

int pm1_qa_run() {
    FILE* f = qa_open("qa_pm1");
    if (!f) return 1;
    int32_t control = 0;
    for (;;) {
        QaLine q;
        if (!read_line(f, &q) || q.n == 0) break;
        if (q.n == 1) {
            ecm_qa_plan = q.c;
            control = int32_t(q.b1);
            continue;
        }
        ecm_qa_mode = 1;
        ecm_qa_control = control;
        if (q.b2_start < q.b1) q.b2_start = q.b1;
        int32_t r;
        do {
            r = pm1_run(q.k, q.b, q.n, q.c, q.b1, q.b2_start, q.b2, 0);
        } while (r == PM1_QA_AGAIN);
        if (r == PM1_STOP) {
            return qa_finish(f, 0);
        }
        qa_check_expected(q.factor);
    }
    return qa_finish(f, 1);
}
