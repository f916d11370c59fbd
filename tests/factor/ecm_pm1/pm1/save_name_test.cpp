// P-1 and ECM save-file names: 2^n-1 and 2^n+1 keep the names their files
// have always had; every other number gets one of its own, apart from
// those and from each other, in characters a shell or path takes as they
// are.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "factor/ecm_pm1/ecm_save.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_driver.h"
#include "factor/ecm_pm1/pm1_save.h"
#include "store/settings.h"

namespace {

struct NameCase {
    double k;
    uint32_t b, n;
    int32_t c;
    const char* pm1;
    const char* ecm;
};

void PrintTo(const NameCase& t, std::ostream* os) { *os << t.pm1; }

std::string pm1_name(const NameCase& t) {
    char name[FACTOR_SAVE_NAME_BYTES];
    pm1_save_name(t.k, t.b, t.n, t.c, name);
    return name;
}

std::string ecm_name(const NameCase& t) {
    char name[FACTOR_SAVE_NAME_BYTES];
    ecm_save_name(t.k, t.b, t.n, t.c, name);
    return name;
}

const NameCase CASES[] = {
    // 2^n-1 and 2^n+1: the exponent's name with the driver's letter.
    {1, 2, 20000, -1, "m0020000", "e0020000"},
    {1, 2, 20000, 1, "l0020000", "d0020000"},
    {1, 2, 1277, -1, "m0001277", "e0001277"},
    {1, 2, 12345678, -1, "mC345678", "eC345678"},
    {1, 2, 45678901, 1, "l6K78901", "d6K78901"},
    {1, 2, 79999999, -1, "m99T9999", "e99T9999"},
    {1, 2, 80000023, -1, "m80000023", "e80000023"},
    // Every other number, by k, b, n and c.
    {3, 2, 20000, -1, "m3_2_20000_m1", "e3_2_20000_m1"},
    {5782329, 2, 20000, -1, "m5782329_2_20000_m1", "e5782329_2_20000_m1"},
    {3, 2, 20000, 1, "l3_2_20000_p1", "d3_2_20000_p1"},
    {9327555061472, 3, 30007, -1, "m9327555061472_3_30007_m1", "e9327555061472_3_30007_m1"},
    {1, 3, 20000, -1, "m1_3_20000_m1", "e1_3_20000_m1"},
    {1, 2, 20000, -3, "m1_2_20000_m3", "e1_2_20000_m3"},
    {1, 2, 20000, 3, "m1_2_20000_p3", "e1_2_20000_p3"},
    {3.5, 2, 100, 1, "l3.5_2_100_p1", "d3.5_2_100_p1"},
    {18014398509481984.0, 4294967295u, 4294967295u, INT32_MIN,
     "m18014398509481984_4294967295_4294967295_m2147483648",
     "e18014398509481984_4294967295_4294967295_m2147483648"},
};

class SaveName : public ::testing::TestWithParam<NameCase> {
protected:
    void TearDown() override { instance_suffix[0] = 0; }
};

TEST_P(SaveName, IsTheNumbersOwn) {
    const NameCase& t = GetParam();
    instance_suffix[0] = 0;
    EXPECT_EQ(pm1_name(t), t.pm1);
    EXPECT_EQ(ecm_name(t), t.ecm);
    // Another instance in the same folder adds its suffix to the whole name.
    std::snprintf(instance_suffix, sizeof instance_suffix, ".9999");
    EXPECT_EQ(pm1_name(t), std::string(t.pm1) + ".9999");
    EXPECT_EQ(ecm_name(t), std::string(t.ecm) + ".9999");
}

INSTANTIATE_TEST_SUITE_P(Numbers, SaveName, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return "case_" + std::to_string(info.index); });

// Over the whole table and its temporaries: no two numbers meet in a name,
// a temporary is never another number's file, and every character is a
// letter, a digit, '_' or '.'.
TEST(SaveNames, NeverMeet) {
    std::set<std::string> finals, temps;
    for (const NameCase& t : CASES) {
        for (const std::string& name : {pm1_name(t), ecm_name(t)}) {
            EXPECT_TRUE(finals.insert(name).second) << name;
            for (char ch : name)
                EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.') << name;
        }
        char temp[FACTOR_SAVE_NAME_BYTES];
        pm1_name_with_letter(pm1_name(t).c_str(), 'x', temp);
        temps.insert(temp);
        temps.insert("y" + ecm_name(t).substr(1));
    }
    for (const std::string& temp : temps) EXPECT_EQ(finals.count(temp), 0u) << temp;
}

}  // namespace
