// What the P-1 and ECM QA replays share.
#include "factor/ecm_pm1/qa_common.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bigint/bigint.h"
#include "bigint/bigint_div.h"
#include "factor/ecm_pm1/factor_common.h"
#include "platform/console_output.h"
#include "store/results.h"
#include "store/text_io.h"

// Supports a replay loop that opens a case file, takes it line by line, compares the factor each
// run leaves in ecm_factor with the expected one, and finally resets the QA globals and closes the
// file.
FILE* qa_open(const char* name)
{
    FILE* f = text_open_read(name);
    if (!f) {
        char text[96];
        std::snprintf(text, sizeof text, "File named '%s' could not be opened.\n", name);
        os_print(text);
    }
    return f;
}

int qa_next_line(FILE* f, char* line, size_t size)
{
    if (!std::fgets(line, int(size), f)) return 0;
    line[std::strcspn(line, "\n")] = '\0';
    return 1;
}

void qa_check_expected(const char* expected_digits)
{
    BigInt* expected = big_new(int32_t(std::strlen(expected_digits)) + 4);
    big_from_text(expected_digits, expected);
    bool found = false;
    // An expected value of zero is kept away from the division and counts as not found.
    if (ecm_factor && expected->sign_len > 0) {
        BigInt* rest = big_new(2 * big_len(ecm_factor) + 4);
        big_copy(ecm_factor, rest);
        big_mod(expected, rest);
        // A multiple passes: 91 found for 7 expected leaves 0, but 7 found for 91 leaves 7 and is
        // reported.
        found = rest->sign_len == 0;
        std::free(rest);
    }
    if (!found) {
        char text[160];
        std::snprintf(text, sizeof text, "ERROR: Factor not found. Expected %s\n", expected_digits);
        results_write_and_print(text);
    }
    // Otherwise the next case could pass on this factor.
    ecm_factor_clear();
    std::free(expected);
}

int qa_finish(FILE* f, int result)
{
    ecm_qa_mode = ecm_qa_plan = ecm_qa_control = 0;
    std::fclose(f);
    return result;
}
