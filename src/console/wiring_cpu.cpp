// The CPU and OS layers' hooks filled with the settings store's routines.
#include "console/wiring.h"

#include <cerrno>
#include <cstdio>

#include "cpu/cpu.h"
#include "platform/console_output.h"
#include "platform/platform.h"
#include "store/ini.h"
#include "store/result_store.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/spool.h"
#include "store/text_io.h"

void cpu_connect_store()
{
    cpu_hooks.local_get_int = [](const char* key, int32_t def) {
        return ini_get_int(local_ini_name, key, def);
    };
    cpu_hooks.local_set_int = [](const char* key, int32_t value) {
        ini_set_int(local_ini_name, key, value);
    };
    cpu_hooks.quarr_get_int = [](const char* key, int32_t def) {
        return ini_get_int(quarr_ini_name, key, def);
    };
    cpu_hooks.spool_add_message = spool_add_message_kind;
    cpu_hooks.print = os_print;
    cpu_hooks.results_write = results_write;
    cpu_hooks.rolling_average = &RollingAverage;
    cpu_hooks.rdtsc_timing = &RdtscTiming;
    cpu_hooks.cumulative_timing = &CumulativeTiming;

    settings_hooks.store_cpu_type = [](int32_t type) { cpu_type = type; };
    settings_hooks.store_cpu_speed = [](double mhz) { cpu_speed_mhz = mhz; };
    settings_hooks.cpu_init = cpu_init;

    // The recorded id is read from disk, since another instance may have
    // written it since this one loaded local.ini.
    os_instance_hooks.pid_load = [] {
        ini_load(local_ini_name, 1);
        return ini_get_int(local_ini_name, "Pid", 0);
    };
    os_instance_hooks.pid_store = [](int32_t pid) {
        errno = 0;
        ini_set_int(local_ini_name, "Pid", pid);
        const IniFile* file = ini_load(local_ini_name, 0);
        if (!file->dirty) return 1;
        const int error = errno;
        // The id a run leaves behind is harmless: the next start finds its
        // process gone. One that a start cannot store ends that start,
        // which is said whatever the output settings; a full disk is waited
        // out as every other write waits it out.
        if (pid == 0) return 0;
        if (!text_disk_full(error)) {
            os_showf("Cannot store Pid in %s (%s): another quarrion could not see this one, "
                     "so it does not start.\n",
                     local_ini_name, file->write_error.c_str());
            return 0;
        }
        os_showf("Cannot store Pid in %s (%s): the worker starts once it is stored, tried "
                 "again every %u seconds.\n",
                 local_ini_name, file->write_error.c_str(), RESULT_RETRY_SECONDS);
        if (!result_retry_until_done([] { return ini_flush_again(local_ini_name) == 0; })) {
            os_showf("The worker stops before it started: its Pid is not stored in %s.\n",
                     local_ini_name);
            return -1;
        }
        os_showf("The Pid is now stored in %s: the worker starts.\n", local_ini_name);
        return 1;
    };
}
