// The main of a benchmark that runs the engine's own work: a scratch folder
// that takes its results and save files, offline settings, the SSE2
// kernels, then the registered benchmarks. Set KEEP to keep the folder.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "cpu/cpu.h"
#include "kernels/kernels.h"
#include "platform/console_output.h"
#include "store/ini.h"
#include "store/settings.h"

// ready: what the benchmark sets of the process once the settings are read.
inline int bench_scratch_main(int argc, char** argv, void (*ready)() = nullptr)
{
    char tmpl[] = "/tmp/quarrion_bench_XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0) return 1;
    cpu_flags |= CPU_SSE2 | CPU_SSE | CPU_RDTSC;
    kernels_register();
    FILE* f = std::fopen("quarr.ini", "w");
    if (!f) return 1;
    std::fputs("UseKestrova=0\nOutputIterations=999999999\nDiskWriteTime=60\n", f);
    std::fclose(f);
    ini_set_file_names(-1);
    ini_read_settings();
    quiet_mode = 1;
    verbose_output = 0;
    if (ready) ready();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (getenv("KEEP")) return 0;
    const std::string cmd = std::string("rm -rf '") + tmpl + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
