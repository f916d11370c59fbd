// QA replay of "qa_ecm": k,b,n,c,sigma,B1,B2 start,B2,expected factor per
// line; a line with b = 1 sets the plan override (its c) and the control
// bits (its B1) for the lines after it.
#include "factor/ecm_pm1/qa_modes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bigint/bigint.h"
#include "bigint/bigint_div.h"
#include "console/console_output.h"
#include "engine/bench.h"
#include "factor/ecm_pm1/ecm_driver.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_qa.h"
#include "store/results.h"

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
    if (!std::fgets(line, sizeof line, f)) return 0;
    line[std::strcspn(line, "\r\n\x1A")] = '\0';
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

void qa_end() { ecm_qa_mode = ecm_qa_plan = ecm_qa_control = 0; }

// 1 when ecm_factor is a multiple of expected.
bool found_expected(const BigInt* expected)
{
    if (!ecm_factor || expected->sign_len <= 0) return false;
    BigInt* rest = big_new(2 * big_len(ecm_factor) + 4);
    big_copy(ecm_factor, rest);
    big_mod(expected, rest);
    const bool found = rest->sign_len == 0;
    std::free(rest);
    return found;
}

void run_ecm_qa() { ecm_qa_run(); }
void run_pm1_qa() { pm1_qa_run(); }

}  // namespace

int ecm_qa_run()
{
    FILE* f = std::fopen("qa_ecm", "r");
    if (!f) {
        os_print("File named 'qa_ecm' could not be opened.\n");
        return 1;
    }
    int32_t control = 0;
    for (;;) {
        QaLine q;
        if (!read_line(f, &q)) break;
        if (q.control) {
            ecm_qa_plan = q.c;
            control = int32_t(q.b1);
            continue;
        }
        BigInt* expected = big_new(int32_t(std::strlen(q.factor)) + 4);
        big_from_text(q.factor, expected);
        ecm_qa_mode = 1;
        ecm_qa_control = control;
        int32_t r;
        do {
            r = ecm_run(q.k, q.b, q.n, q.c, q.b1, q.b2_start, q.b2, 1, q.sigma);
        } while (r == ECM_QA_AGAIN);
        if (r == ECM_STOP) {
            std::free(expected);
            ecm_factor_clear();
            qa_end();
            std::fclose(f);
            return 0;
        }
        if (!found_expected(expected)) {
            char text[160];
            std::snprintf(text, sizeof text, "ERROR: Factor not found. Expected %s\n", q.factor);
            results_write_and_print(text);
        }
        ecm_factor_clear();
        std::free(expected);
    }
    qa_end();
    std::fclose(f);
    return 1;
}

void qa_register_bench_hooks()
{
    bench_ecm_qa = run_ecm_qa;
    bench_pm1_qa = run_pm1_qa;
}
