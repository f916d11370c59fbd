#include "pm1_fixture.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "console/console_output.h"
#include "cpu/cpu.h"
#include "engine/stop_check.h"
#include "factor/ecm_pm1/factor_common.h"
#include "factor/ecm_pm1/pm1_driver.h"
#include "factor/ecm_pm1/pm1_plan.h"
#include "fft/fft_setup.h"
#include "kernels/onepass/sse2/sse2_onepass.h"
#include "store/clock.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/worktodo.h"

namespace pm1_test {

int64_t stop_at = 0;
int64_t stop_calls = 0;
uint32_t memory_now_mb = 64;
uint32_t memory_max_mb = 64;

namespace {
int fake_stop() {
    ++stop_calls;
    if (stop_at != 0 && stop_calls == stop_at) {
        stop_reason = STOP_REQUESTED;
        return 1;
    }
    return 0;
}
int go_on() { return 1; }
uint32_t fake_memory_now() { return memory_now_mb; }
uint32_t fake_memory_max() { return memory_max_mb; }
int not_near() { return 0; }
uint32_t test_clock() { return 1766318400u; }
}  // namespace

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int results_count(const std::string& text) {
    std::string s;
    for (char ch : read_file("results.txt"))
        if (ch != '\r') s.push_back(ch);  // lines end in CR LF on disk
    int count = 0;
    for (size_t pos = s.find(text); pos != std::string::npos; pos = s.find(text, pos + 1)) ++count;
    return count;
}

mpz_class to_mpz(const BigInt* b) {
    mpz_class r = 0;
    for (int32_t i = big_len(b) - 1; i >= 0; --i) r = (r << 32) + b->words[i];
    return b->sign_len < 0 ? mpz_class(-r) : r;
}

mpz_class modulus(double k, uint32_t n, int32_t c) {
    mpz_class m = 1;
    m <<= n;
    m *= mpz_class(k);
    m += c;
    return m;
}

mpz_class stage1_exponent(uint32_t n, int32_t c, uint32_t b1) {
    mpz_class e = c == -1 ? 2 * n : n;
    for (uint32_t p = 2; p <= b1; ++p) {
        if (!mpz_probab_prime_p(mpz_class(p).get_mpz_t(), 25)) continue;
        uint64_t q = p;
        while (q * p <= b1) q *= p;
        e *= mpz_class(static_cast<unsigned long>(q));
    }
    return e;
}

}  // namespace pm1_test

void Pm1Test::SetUp() {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    char tmpl[] = "/tmp/quarrion_pm1_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);

    ini_reset();
    work_reset_reports();
    store_clock_source = pm1_test::test_clock;
    results_header_time = 0;
    log_header_time = 0;
    quiet_mode = 0;
    verbose_output = 0;
    menu_mode = 0;
    UseKestrova = 0;
    ErrorCheck = 0;
    TwoBackupFiles = 0;
    DiskWriteTime = 30;
    OutputIterations = 10000;
    ResultsFileIterations = 999999999;
    DayMemory = NightMemory = 64;
    ASSERT_EQ(ini_set_file_names(INI_INSTANCE_NONE), 1);
    ini_reset();

    cpu_flags |= CPU_SSE2;
    sse2_onepass_register_tables();
    pm1_test::stop_at = 0;
    pm1_test::stop_calls = 0;
    pm1_test::memory_now_mb = pm1_test::memory_max_mb = 64;
    factor_hooks = factor_hooks_default;
    factor_hooks.stop_check = pm1_test::fake_stop;
    factor_hooks.pause_check = pm1_test::go_on;
    factor_hooks.talk_to_server = pm1_test::go_on;
    factor_hooks.wait_five_minutes = pm1_test::go_on;
    factor_hooks.memory_now = pm1_test::fake_memory_now;
    factor_hooks.max_memory = pm1_test::fake_memory_max;
    factor_hooks.near_fft_limit = pm1_test::not_near;
    ecm_qa_mode = ecm_qa_plan = ecm_qa_control = 0;
    pm1_temps_seam = nullptr;
    stop_reason = STOP_NONE;
    ecm_factor_clear();
}

void Pm1Test::TearDown() {
    pm1_cleanup();
    ecm_factor_clear();
    ecm_qa_mode = ecm_qa_plan = ecm_qa_control = 0;
    factor_hooks = factor_hooks_default;
    pm1_temps_seam = nullptr;
    ini_reset();
    if (!old_cwd_.empty()) (void)chdir(old_cwd_.c_str());
    if (!dir_.empty()) {
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)std::system(cmd.c_str());
    }
}

void Pm1Test::setup_fft(double k, uint32_t n, int32_t c) {
    ASSERT_EQ(pm1_fft_setup(k, 2, n, c), 0);
}
