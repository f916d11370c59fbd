// Connects the CPU set-up, the timers and the single-instance check to the
// settings store, the spool, the screen and the results file. Start-up calls
// cpu_connect_store once before it reads the settings.
#pragma once

// Fills cpu_hooks (local.ini and quarr.ini through the INI store, the spool,
// os_print, results_write and the RollingAverage, RdtscTiming and
// CumulativeTiming globals), the CPU entries of settings_hooks (cpu_init and
// the CPUType/CPUSpeed globals) and the Pid entries of os_instance_hooks.
// The work loop of os_instance_hooks is left to the engine's owner.
void cpu_connect_store();
