// Torture test and self-test.
#include "engine/torture.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include "cpu/cpu.h"
#include "engine/estimate.h"
#include "engine/ll_save.h"
#include "engine/ll_test.h"
#include "engine/save_file_name.h"
#include "fft/fft_convert.h"
#include "fft/fft_number.h"
#include "fft/fft_ops.h"
#include "fft/fft_query.h"
#include "fft/fft_setup.h"
#include "platform/claim.h"
#include "platform/console_output.h"
#include "platform/folder_file.h"
#include "platform/platform.h"
#include "store/clock.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"

const uint32_t torture_sizes_k[TORTURE_SIZE_COUNT] = {
    1024, 8,    10,   896,  768,  12,   14,   640,   512,   16,    20,    448,   384,
    24,   28,   320,  256,  32,   40,   224,  192,   48,    56,    160,   128,   64,
    80,   112,  96,   1280, 1536, 1792, 2048, 2560,  3072,  3584,  4096,  5120,  6144,
    7168, 8192, 10240, 12288, 14336, 16384, 20480, 24576, 28672, 32768};

int32_t torture_positions[TORTURE_SIZE_COUNT] = {};
int32_t torture_errors = 0;
int32_t torture_warnings = 0;

namespace {

constexpr uint32_t BYTES_PER_MB = 1000000;

// Vectors reaching iteration 100 in this selftest_one_size call.
int32_t vectors_at_100 = 0;

void print_and_write(const char* text)
{
    os_print(text);
    results_write(text);
}

void hardware_failure(const char* text)
{
    print_and_write(text);
    print_and_write("Hardware failure detected, consult stress.txt file.\n");
    ++torture_errors;
}

void end_setup(std::vector<FftNumber>& copies)
{
    fft_done();
    ll_number = nullptr;
    copies.clear();
}

// A write or read of the temporary file that the system refused (a full
// disk, a file that cannot be opened): it says nothing about the hardware,
// so it counts no error; the test ends and the program fails.
void disk_error(const char* doing, const char* name, int error)
{
    char text[200];
    std::snprintf(text, sizeof text, "Disk error %s temp file %s: %s.\n", doing, name, std::strerror(error));
    print_and_write(text);
    print_and_write("The self-test stops: this is no hardware failure.\n");
    exit_failure = 1;
}

// 0 when the whole file reads, else the system's reason.
int read_error(FILE* f)
{
    char buf[65536];
    while (std::fread(buf, 1, sizeof buf, f) == sizeof buf) {
    }
    const int error = std::ferror(f) ? errno : 0;
    std::rewind(f);
    return error;
}

// Round trip of ll_number through the temporary save file. 1 on success.
int save_round_trip()
{
    char name[32];
    selftest_temp_name(name, sizeof name);
    errno = 0;
    if (!ll_write_save_file(name, 0, 0, 0)) {
        // A word that is no number is the arithmetic's fault, not the disk's.
        if (errno != EDOM) {
            disk_error("writing to", name, errno ? errno : EIO);
            return 0;
        }
        // The cause, for a failure seen only in a log afterwards.
        char text[160];
        std::snprintf(text, sizeof text, "FATAL ERROR: Writing to temp file: %s.\n", std::strerror(errno));
        hardware_failure(text);
        return 0;
    }
    const uint32_t n = uint32_t(fft_length);
    for (uint32_t i = 0; i < n; ++i) fft_set_word(ll_number, i, 0);
    FILE* f = os_fopen(name, "rb");
    const int refused = f ? read_error(f) : errno;
    if (refused) {
        if (f) std::fclose(f);
        std::remove(name);
        disk_error("reading from", name, refused);
        return 0;
    }
    // The file reads whole: a header or words that differ from what was
    // written are the hardware's.
    SaveFileHeader header;
    uint32_t shift = 0, error_word = 0;
    int ok = engine_read_save_header(f, &header);
    if (ok)
        ok = ll_read_save_file(f, &shift, &error_word);
    else
        std::fclose(f);
    std::remove(name);
    if (!ok) {
        hardware_failure("FATAL ERROR: Reading from temp file.\n");
        return 0;
    }
    return 1;
}

enum class VectorEnd { passed, failed, restart };

// One run of the vector over the working copies; fills *high on success.
VectorEnd run_vector(const SelfTestVector& v, std::vector<FftNumber>& copies, uint32_t* high)
{
    const uint32_t c = uint32_t(copies.size());
    FftNumber x = copies[0];
    fft_from_double(4.0, x);
    uint32_t shift = 0;
    char text[160];
    for (uint32_t i = 0; i < v.iterations; ++i) {
        if (i > 0 && c > 1) {
            FftNumber next = copies[i % c];
            fft_number_copy(x, next);
            x = next;
        }
        norm_variant_index = NORM_CHECK;
        if (!generic_reduction) postfft_flag = (i == 100 || i + 1 == v.iterations) ? 0 : 1;
        maxerr = 0.0;
        fft_error_flags = 0;
        ll_prepare_square(&shift, v.p);
        // Through the Lucas-Lehmer test's squaring hook, where tests inject faults.
        if (ll_test_hooks.square)
            ll_test_hooks.square(x, i, &shift);
        else
            fft_square(x);

        if (fft_error_flags & FFT_ILLEGAL_SUMOUT) {
            fft_error_flags = 0;
            print_and_write("ERROR: ILLEGAL SUMOUT\n");
            if (++torture_warnings >= TORTURE_MAX_WARNINGS) {
                print_and_write("Maximum number of warnings exceeded.\n");
                return VectorEnd::failed;
            }
            print_and_write("Possible hardware failure, consult readme.txt file, restarting test.\n");
            return VectorEnd::restart;
        }
        if (fft_error_flags & FFT_SUMOUT_MISMATCH) {
            fft_error_flags = 0;
            const FftNumberHeader* h = fft_header(x);
            std::snprintf(text, sizeof text, "FATAL ERROR: Resulting sum was %.16g, expected: %.16g\n",
                          h->sumout, h->sumin);
            hardware_failure(text);
            return VectorEnd::failed;
        }
        if (maxerr > TORTURE_ROUNDOFF_LIMIT) {
            std::snprintf(text, sizeof text,
                          "FATAL ERROR: Rounding was %.10g, expected less than 0.4\n", maxerr);
            hardware_failure(text);
            return VectorEnd::failed;
        }
        if (os_stop_requested()) return VectorEnd::failed;
        if (i == 100) {
            if (vectors_at_100++ % 9 == 0) {
                if (x != ll_number) fft_number_copy(x, ll_number);
                if (!save_round_trip()) return VectorEnd::failed;
                x = ll_number;
            }
        }
    }
    if (x != ll_number) fft_number_copy(x, ll_number);
    uint32_t low = 0;
    *high = 0;
    ll_residue64(0, high, &low);
    return VectorEnd::passed;
}

// First vector from pos (wrapping) whose exponent suits the length; -1 none.
int choose_vector(const SelfTestVector* table, int count, int pos, uint32_t pmax, uint32_t n_len)
{
    for (int j = 0; j < count; ++j) {
        const int at = (pos + j) % count;
        const uint64_t p = table[at].p;
        if (p <= pmax && p >= 10ull * n_len) return at;
    }
    return -1;
}

int32_t setting(const char* key, int32_t def) { return ini_get_int(quarr_ini_name, key, def); }

void passed_key(char* key, int size, uint32_t n_len)
{
    std::snprintf(key, size_t(size), "SelfTest%dPassed", int32_t(n_len / 1024));
}

}  // namespace

const SelfTestVector* selftest_table_override = nullptr;
int selftest_table_override_count = 0;

const SelfTestVector* selftest_table(int* count)
{
    if (selftest_table_override) {
        *count = selftest_table_override_count;
        return selftest_table_override;
    }
    if (cpu_speed_mhz < 1000.0) {
        *count = SELFTEST_TABLE_A_COUNT;
        return selftest_table_a;
    }
    *count = SELFTEST_TABLE_B_COUNT;
    return selftest_table_b;
}

namespace {

// The folder's one ptemp belongs to the first process here that wants it,
// for as long as it runs; a torture test or self-test beside it takes a
// file of its own, named by its process id and claimed under that name, so
// neither reads the other's bytes and a file whose claim can be had is a
// dead process's.
FolderClaim shared_temp_claim;
std::string shared_temp_claimed;
FolderClaim own_temp_claim;

std::string shared_temp_name()
{
    return std::string("ptemp") + instance_suffix;
}

// The process id that ends a temp file's name of this instance (ptemp or
// its save's rtemp), 0 for the shared name, -1 for any other name.
long temp_file_pid(const std::string& name, const std::string& shared)
{
    if (name.size() < shared.size() || (name[0] != 'p' && name[0] != 'r') ||
        name.compare(1, shared.size() - 1, shared, 1) != 0)
        return -1;
    if (name.size() == shared.size()) return 0;
    // Another instance's ptemp.001 has a leading zero that no process id has.
    if (name[shared.size()] != '.' || name.size() == shared.size() + 1 || name[shared.size() + 1] == '0')
        return -1;
    long pid = 0;
    for (size_t i = shared.size() + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9' || pid > 100000000) return -1;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid > 0 ? pid : -1;
}

}  // namespace

void selftest_temp_name(char* buffer, int size)
{
    const std::string name = shared_temp_name();
    if (shared_temp_claimed != name) {
        folder_claim_release(&shared_temp_claim);
        shared_temp_claim = folder_claim_take(name.c_str());
        shared_temp_claimed = name;
    }
    if (shared_temp_claim.fd >= 0) {
        std::snprintf(buffer, size_t(size), "%s", name.c_str());
        return;
    }
    std::snprintf(buffer, size_t(size), "%s.%ld", name.c_str(), static_cast<long>(getpid()));
    if (own_temp_claim.fd < 0) own_temp_claim = folder_claim_take(buffer);
}

void selftest_temp_sweep()
{
    const std::string shared = shared_temp_name();
    DIR* folder = ::opendir(".");
    if (!folder) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder)) names.emplace_back(entry->d_name);
    ::closedir(folder);
    for (const std::string& name : names) {
        const long pid = temp_file_pid(name, shared);
        if (pid < 0 || pid == long(getpid())) continue;
        // Whose claim can be had, its process is gone: a process of the
        // same id that runs this program here may be an older one that
        // claims no temp file.
        const std::string owner = pid == 0 ? shared : shared + "." + std::to_string(pid);
        const bool mine = pid == 0 && shared_temp_claimed == shared && shared_temp_claim.fd >= 0;
        FolderClaim claim = mine ? FolderClaim{} : folder_claim_take(owner.c_str());
        // Where no claim can be made at all, the id alone tells.
        const bool gone = mine || claim.fd >= 0 ||
                          (pid > 0 && !claim.held_by_another && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH);
        if (gone && (pid == 0 || !os_same_program_running(int32_t(pid)))) ::unlink(name.c_str());
        folder_claim_release(&claim);
    }
}

void torture_reset()
{
    for (int32_t& p : torture_positions) p = 0;
    torture_errors = torture_warnings = 0;
    vectors_at_100 = 0;
}

int32_t selftest_one_size(uint32_t n_len, int32_t minutes, int32_t index, int32_t memory_mb,
                          void* block)
{
    int count = 0;
    const SelfTestVector* table = selftest_table(&count);
    const uint32_t pmax = fft_max_exponent(n_len);
    const uint32_t start = store_now();
    int pos = index >= 0 ? torture_positions[index] % count : 0;
    int32_t test_number = 1;
    vectors_at_100 = 0;
    char text[200];
    std::vector<FftNumber> copies;

    for (;;) {
        const int at = choose_vector(table, count, pos, pmax, n_len);
        if (at < 0) {
            // No vector fits the length (none at all without an
            // implementation): the size is skipped, never searched for ever.
            if (pmax == 0)
                std::snprintf(text, sizeof text, "Cannot initialize FFT code, errcode=%d\n",
                              FFT_ERR_TOO_LARGE);
            else
                std::snprintf(text, sizeof text,
                              "No self-test vector fits the %dK FFT length; skipping it.\n",
                              int32_t(n_len / 1024));
            print_and_write(text);
            return SELFTEST_SKIPPED;
        }
        const SelfTestVector& v = table[at];
        std::snprintf(text, sizeof text,
                      "Test %i, %i Lucas-Lehmer iterations of M%d using %dK FFT length.\n",
                      test_number, int32_t(v.iterations), int32_t(v.p), int32_t(n_len / 1024));
        os_print(text);

        const uint64_t pool_bytes = uint64_t(memory_mb > 0 ? memory_mb : 0) * BYTES_PER_MB;
        pool_next = static_cast<char*>(block);
        pool_bytes_left = block ? int32_t(pool_bytes > INT32_MAX ? INT32_MAX : pool_bytes) : 0;

        const uint32_t saved_flags = cpu_flags;
        const bool hide = (cpu_flags & CPU_3DNOW) && v.p > 5000000 && index >= 0 && (v.expected & 1) &&
                          setting("Special3DNowTorture", 1);
        if (hide) cpu_flags &= ~CPU_3DNOW;
        int32_t r = ll_setup(v.p, n_len);
        cpu_flags = saved_flags;
        // Hiding the flag is a preference: where every record of the length
        // without write prefetching needs more cache than there is, the
        // vector runs on one with it.
        const bool kept = hide && r == FFT_ERR_TOO_LARGE;
        if (kept) r = ll_setup(v.p, n_len);
        if (r == 0 && hide) {
            if (kept)
                std::snprintf(text, sizeof text,
                              "With 3DNow! prefetching, as no %dK implementation runs without it: "
                              "Levels2=%d, clm=%d.\n",
                              int32_t(n_len / 1024), levels2, record_clm / 2);
            else
                std::snprintf(text, sizeof text, "Without 3DNow! prefetching: Levels2=%d, clm=%d.\n", levels2,
                              record_clm / 2);
            os_print(text);
        }
        if (r != 0) {
            std::snprintf(text, sizeof text, "Cannot initialize FFT code, errcode=%d\n", r);
            print_and_write(text);
            return 0;
        }
        sumdiff_limit *= 2.0;

        int64_t c = 1;
        if (memory_mb > 8 && (test_number & 1)) {
            const int64_t room = int64_t(pool_bytes) - int64_t(fft_memory_for(1.0, 2, v.p, -1));
            const int64_t each = int64_t(fft_header(ll_number)->data_bytes) + 96 + alloc_alignment;
            c = room / each;
            if (c < 1) c = 1;
            if (c > int64_t(v.iterations)) c = v.iterations;
        }
        copies.assign(1, ll_number);
        for (int64_t j = 1; j < c; ++j) {
            FftNumber y = fft_number_alloc();
            if (!y) break;
            copies.push_back(y);
        }

        uint32_t high = 0;
        VectorEnd end;
        while ((end = run_vector(v, copies, &high)) == VectorEnd::restart) {
        }
        if (end == VectorEnd::failed) {
            end_setup(copies);
            return 0;
        }
        end_setup(copies);
        if (high != v.expected) {
            std::snprintf(text, sizeof text, "FATAL ERROR: Final result was %08X, expected: %08X.\n",
                          high, v.expected);
            hardware_failure(text);
            return 0;
        }
        // On past the vector used, so the next test takes a new one.
        pos = (at + 1) % count;
        // In 64 bits: a TortureTime above 71,582,788 minutes would wrap.
        if (uint64_t(store_now() - start) >= uint64_t(minutes > 0 ? minutes : 0) * 60u) {
            if (index >= 0) torture_positions[index] = pos;
            std::snprintf(text, sizeof text, "Self-test %iK passed!\n", int32_t(n_len / 1024));
            print_and_write(text);
            char key[32];
            passed_key(key, sizeof key, n_len);
            ini_set_int(local_ini_name, key, 1);
            return 1;
        }
        ++test_number;
    }
}

int32_t torture_run(uint32_t a)
{
    selftest_temp_sweep();
    os_set_priority(Priority);
    estimate_rolling_reset();
    torture_errors = torture_warnings = 0;

    if (a > 1) {
        const uint32_t len = fft_length_for(1.0, 2, a, -1);
        if (len < SELFTEST_MIN_LENGTH) return 1;
        char key[32];
        passed_key(key, sizeof key, len);
        if (ini_get_int(local_ini_name, key, 0)) return 1;
        os_print("The program will now perform a self-test to make sure the\n");
        os_print("Lucas-Lehmer code is working properly on your computer.\n");
        os_print("This will take about an hour.\n");
        const int32_t r = selftest_one_size(len, 60, -1, 0, nullptr);
        return r == SELFTEST_SKIPPED ? 1 : r;
    }

    int32_t minutes = 60;
    const uint32_t start = store_now();
    if (a == 1) {
        os_print("Beginning a continuous self-test to check your computer.\n");
        os_print("Please read stress.txt.  Choose Test/Stop to end this test.\n");
        minutes = setting("TortureTime", 15);
    } else {
        os_print("The program will now perform a self-test to make sure the\n");
        os_print("Lucas-Lehmer code is working properly on your computer.\n");
        os_print("This will take about 29 hours.\n");
    }
    const int32_t min_k = setting("MinTortureFFT", 8);
    const int32_t max_k = setting("MaxTortureFFT", 4096);
    const auto in_range = [&](uint32_t k) { return int32_t(k) >= min_k && int32_t(k) <= max_k; };
    if (std::none_of(std::begin(torture_sizes_k), std::end(torture_sizes_k), in_range)) {
        const auto [lo, hi] = std::minmax_element(std::begin(torture_sizes_k), std::end(torture_sizes_k));
        char text[200];
        std::snprintf(text, sizeof text,
                      "No FFT size lies between MinTortureFFT=%d and MaxTortureFFT=%d; the sizes run "
                      "from %uK to %uK.\n",
                      min_k, max_k, *lo, *hi);
        os_print(text);
        return 1;
    }
    int32_t mem = setting("TortureMem", DayMemory > NightMemory ? DayMemory : NightMemory);
    if (mem < 0) mem = 0;
    // As the memory settings are: above the installed memory no block can
    // come, and the search below would step down a megabyte at a time, for
    // hours, deaf to a stop.
    const int32_t most = os_physical_memory() - 8;
    if (mem > most) mem = most;
    void* block = nullptr;
    while (mem > 8 && !block) {
        block = mem_alloc_aligned(size_t(mem) * BYTES_PER_MB, 128);
        if (!block) --mem;
    }

    auto finish = [&](int32_t result) {
        selftest_temp_sweep();
        pool_next = nullptr;
        pool_bytes_left = 0;
        mem_free_aligned(block);
        return result;
    };
    for (;;) {
        bool ran = false;
        for (int i = 0; i < TORTURE_SIZE_COUNT; ++i) {
            const int32_t s = int32_t(torture_sizes_k[i]);
            if (!in_range(uint32_t(s))) continue;
            const int32_t r = selftest_one_size(uint32_t(s) * 1024, minutes, i, mem, block);
            if (r == SELFTEST_SKIPPED) continue;
            ran = true;
            if (r) continue;
            if (a == 1) {
                const uint32_t elapsed = store_now() - start;
                char text[160];
                os_print("Torture Test ran ");
                if (elapsed >= 3600) {
                    std::snprintf(text, sizeof text, "%d hours, ", int32_t(elapsed / 3600));
                    os_print(text);
                }
                std::snprintf(text, sizeof text, "%d minutes - %d errors, %d warnings.\n",
                              int32_t(elapsed / 60 % 60), torture_errors, torture_warnings);
                os_print(text);
            }
            return finish(0);
        }
        // A round in which every size was skipped would only repeat itself.
        if (!ran) return finish(0);
        if (a == 0) return finish(1);
    }
}
