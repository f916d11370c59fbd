// QA replay of "qa_pm1": k,b,n,c,B1,B2 start,B2,expected factor per line; a
// line with n = 1 sets the plan override (its c) and the control bits (its
// B1) for the lines after it.
#include "factor/ecm_pm1/pm1_qa.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bigint/bigint.h"
#include "bigint/bigint_div.h"
#include "console/console_output.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_driver.h"
#include "store/results.h"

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
    if (!std::fgets(line, sizeof line, f)) return 0;
    line[std::strcspn(line, "\r\n\x1A")] = '\0';
    int used = 0;
    const int got = std::sscanf(line, "%lf,%u,%u,%d,%u,%u,%u,%79[0-9]%n", &q->k, &q->b, &q->n,
                                &q->c, &q->b1, &q->b2_start, &q->b2, q->factor, &used);
    // A factor of more digits than the reader holds is no match either.
    if (got < 8 || line[used] != '\0') return q->n == 1 && got >= 5 ? 1 : 0;
    return 1;
}

void qa_end() { ecm_qa_mode = ecm_qa_plan = ecm_qa_control = 0; }

}  // namespace

int pm1_qa_run() {
    FILE* f = std::fopen("qa_pm1", "r");
    if (!f) {
        os_print("File named 'qa_pm1' could not be opened.\n");
        return 1;
    }
    int32_t control = 0;
    for (;;) {
        QaLine q;
        if (!read_line(f, &q) || q.n == 0) break;
        if (q.n == 1) {
            ecm_qa_plan = q.c;
            control = int32_t(q.b1);
            continue;
        }
        BigInt* expected = big_new(int32_t(std::strlen(q.factor)) + 4);
        big_from_text(q.factor, expected);
        ecm_qa_mode = 1;
        ecm_qa_control = control;
        if (q.b2_start < q.b1) q.b2_start = q.b1;
        int32_t r;
        do {
            r = pm1_run(q.k, q.b, q.n, q.c, q.b1, q.b2_start, q.b2, 0);
        } while (r == PM1_QA_AGAIN);
        if (r == PM1_STOP) {
            std::free(expected);
            qa_end();
            std::fclose(f);
            return 0;
        }
        bool found = false;
        if (ecm_factor && expected->sign_len > 0) {
            BigInt* rest = big_new(2 * big_len(ecm_factor) + 4);
            big_copy(ecm_factor, rest);
            big_mod(expected, rest);
            found = rest->sign_len == 0;
            std::free(rest);
        }
        if (!found) {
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
