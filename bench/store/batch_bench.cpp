// The cost of a batch by its size, at 1,000 to 100,000 items: a result
// queued behind N records owed in the spool, one contact that stores k
// assignments, one contact that gives k exponents back, and a work loop
// that meets N lines it refuses. The contacts talk to a stand-in server on
// the loopback; each item should cost about the same at every size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "../common/scratch_main.h"
#include "engine/work_loop.h"
#include "platform/console_output.h"
#include "store/comm_message.h"
#include "store/comm_talk.h"
#include "store/http.h"
#include "store/ini.h"
#include "store/is_prime.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/spool.h"
#include "store/worktodo.h"
#include "store/server/fake_server.h"

namespace {

void write_bytes(const char* name, const std::string& bytes)
{
    FILE* f = std::fopen(name, "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string read_bytes(const char* name)
{
    std::string out;
    FILE* f = std::fopen(name, "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

size_t lines_of(const std::string& text)
{
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The settings of a user of the server, the files as a fresh start reads
// them.
void online()
{
    ini_reset();
    std::remove(spool_name);
    UseKestrova = 1;
    std::snprintf(UserID, sizeof UserID, "bench");
    std::snprintf(ComputerID, sizeof ComputerID, "pc1");
    CPUHours = 24;
    RollingAverage = 1000;
    ManualComm = 0;
    comm_reset();
}

// The screen of a run that reports every item, kept out of the figures.
struct Quiet {
    int saved = ::dup(1);
    Quiet()
    {
        std::fflush(stdout);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    ~Quiet()
    {
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
    }
};

// ---- A result queued behind N records --------------------------------------

void BM_SpoolAppendBehind(benchmark::State& state)
{
    const int owed = int(state.range(0));
    online();
    // The flag byte and the text records as the program writes them: kind
    // 3 and length 248, little-endian, the text at byte 47 of the image.
    std::string record = {char(SPOOL_KIND_TEXT), 0, char(SPOOL_TEXT_LENGTH), 0};
    std::string image(MSG_TEXT_IMAGE_BYTES, '\0');
    image.replace(MSG_OFF_TEXT, 33, "M1277 no factor from 2^1 to 2^64\n");
    record += image;
    std::string spool(1, char(SPOOL_TEXTS));
    for (int i = 0; i < owed; ++i) spool += record;
    write_bytes(spool_name, spool);
    ::sync();
    const off_t size = off_t(spool.size());
    ServerMessage result;
    comm_result_message(&result, 1277, RESULT_UNRESERVE, nullptr);
    for (auto _ : state) {
        if (!spool_add_message(SPOOL_KIND_RESULT, &result)) {
            state.SkipWithError("not queued");
            break;
        }
        state.PauseTiming();
        // Back to the N records, which are on disk already.
        if (::truncate(spool_name, size) != 0) {
            state.SkipWithError("not cut back");
            break;
        }
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

// ---- One contact of k assignments ------------------------------------------

double one_second(const WorkEntry*) { return 1.0; }

void BM_AssignmentsInOneContact(benchmark::State& state)
{
    const int k = int(state.range(0));
    FakeServer server;
    std::snprintf(http_test_address, sizeof http_test_address, "%s", server.address().c_str());
    int next = 0;
    server.set_handler([&](const FakeRequest& r) {
        if (r.name == "ga") return fake_assignment(2, 30000000 + 2 * next++, "66.5");
        return fake_no_work(r);
    });
    for (auto _ : state) {
        state.PauseTiming();
        write_bytes(worktodo_name, "");
        write_bytes(quarr_ini_name, "MaxExponents=" + std::to_string(k) + "\n");
        online();
        // Each assignment a second of work: the queue never fills.
        comm_hooks.estimate_seconds = one_second;
        DaysOfWork = 90;
        ManualComm = 2;
        communicate_now = 1;
        state.ResumeTiming();
        comm_talk_to_server();
        state.PauseTiming();
        if (lines_of(read_bytes(worktodo_name)) != size_t(k)) {
            state.SkipWithError("assignments missing");
            break;
        }
        state.ResumeTiming();
    }
    comm_hooks = CommHooks{};
    http_test_address[0] = 0;
    state.SetComplexityN(state.range(0));
}

// ---- One contact that gives k exponents back -------------------------------

void BM_GiveBacksInOneContact(benchmark::State& state)
{
    const int k = int(state.range(0));
    std::string work;
    for (uint32_t p = 20000001, lines = 0; lines <= uint32_t(k); p += 2)
        if (store_is_prime(p)) {
            work += "Test=" + std::to_string(p) + ",66,1\n";
            ++lines;
        }
    FakeServer server;
    std::snprintf(http_test_address, sizeof http_test_address, "%s", server.address().c_str());
    for (auto _ : state) {
        state.PauseTiming();
        write_bytes(worktodo_name, work);
        write_bytes(quarr_ini_name, "UnreserveDays=0\n");
        online();
        // The first line fills the day's queue; the others are given back.
        DaysOfWork = 1;
        ManualComm = 2;
        communicate_now = 1;
        state.ResumeTiming();
        comm_talk_to_server();
        state.PauseTiming();
        if (lines_of(read_bytes(worktodo_name)) != 1) {
            state.SkipWithError("lines not given back");
            break;
        }
        state.ResumeTiming();
    }
    http_test_address[0] = 0;
    state.SetComplexityN(state.range(0));
}

// ---- A work loop that refuses N lines ---------------------------------------

void BM_RefusedLines(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::string work;
    for (int i = 0; i < n; ++i) work += i % 2 ? "Test=20000000,66,1\n" : "Test=20000001x,66,1\n";
    for (auto _ : state) {
        state.PauseTiming();
        write_bytes(worktodo_name, work);
        write_bytes(quarr_ini_name, "UseKestrova=0\n");
        ini_reset();
        UseKestrova = 0;
        state.ResumeTiming();
        {
            const Quiet quiet;
            engine_work_loop();
        }
        state.PauseTiming();
        if (lines_of(read_bytes(worktodo_name)) != 0) {
            state.SkipWithError("lines left");
            break;
        }
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_SpoolAppendBehind)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssignmentsInOneContact)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GiveBacksInOneContact)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RefusedLines)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return bench_scratch_main(argc, argv); }
