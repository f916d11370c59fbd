// The composition root's wiring, in pieces that a test of a few subsystems
// can also call on its own. console_wire_services (console/startup.h) runs
// them all at start-up.
#pragma once

// Fills cpu_hooks (local.ini and quarr.ini through the INI store, the spool,
// os_print, results_write and the RollingAverage, RdtscTiming and
// CumulativeTiming globals), the CPU entries of settings_hooks (cpu_init and
// the CPUType/CPUSpeed globals) and the Pid entries of os_instance_hooks.
// The work loop of os_instance_hooks is left to the engine's owner. Called
// once before the settings are read.
void cpu_connect_store();

// Connects the estimates, the torture test and the FFT length choice to the
// hook tables through which the engine, the server conversation and trial
// factoring reach them.
void engine_estimates_install();
