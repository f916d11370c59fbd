// File names of the selected instance and the general settings of quarr.ini
// and local.ini, each in a global named like its key, with its default and
// limits; plus the small text helpers of the settings dialogs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ---- File names ------------------------------------------------------------

extern char quarr_ini_name[80];
extern char local_ini_name[80];
extern char spool_name[80];
extern char worktodo_name[80];
extern char results_name[80];
extern char log_name[80];
extern char instance_suffix[8];  // "" or ".%03d"

constexpr int32_t INI_INSTANCE_NONE = -1;
constexpr int32_t INI_INSTANCE_MAX = 9999;

// Sets the file names for instance -1 (none) or 0..9999 and applies the
// redirections and WorkingDir of quarr.ini. 1 on success; 0 for an instance
// out of range (message printed, names left as without an instance): the
// caller must not go on.
int ini_set_file_names(int32_t instance);

// ---- Settings --------------------------------------------------------------

extern char UserID[20];
extern char UserPWD[20];
extern char OldUserID[20];
extern char OldUserPWD[20];
extern char UserName[80];
extern char UserEmailAddr[80];
extern char ComputerID[20];
extern int32_t Newsletters;
extern int32_t UseKestrova;
extern int32_t DialUp;
extern int32_t DaysOfWork;
extern int16_t WorkPreference;
extern int32_t VacationEnd;
extern int32_t VacationOn;
extern int32_t CPUHours;
extern int32_t DayMemory;
extern int32_t NightMemory;
extern int32_t DayStartTime;
extern int32_t DayEndTime;
extern int32_t RollingAverage;
extern int32_t PercentPrecision;
extern int32_t OutputIterations;
extern int32_t ResultsFileIterations;
extern int32_t DiskWriteTime;
extern int32_t NetworkRetryTime;
extern int32_t NetworkRetryTime2;
extern int32_t DaysBetweenCheckins;
extern int32_t TwoBackupFiles;
extern int32_t SilentVictory;
extern int32_t RunOnBattery;
extern int32_t Advanced;
extern int32_t ErrorCheck;
extern int32_t Priority;
extern int32_t Affinity;
extern int32_t ManualComm;
extern int32_t HideIcon;
extern int32_t TrayIcon;
extern int32_t RdtscTiming;
extern int32_t TimeStamp;
extern int32_t CumulativeTiming;
extern int32_t WellBehavedWork;
// Upper-cased names of PauseWhileRunning; empty when the key is empty.
extern std::vector<std::string> PauseWhileRunning;

// Reads every setting (applying the Time= schedule of quarr.ini first) and
// runs the CPU set-up after TrayIcon.
void ini_read_settings();

// What the settings reader needs from the CPU set-up and the OS; filled in
// with the real routines, replaced by tests.
struct SettingsHooks {
    void (*store_cpu_type)(int32_t type);  // local.ini CPUType
    void (*store_cpu_speed)(double mhz);   // local.ini CPUSpeed
    void (*cpu_init)();                    // the CPU set-up
    int32_t (*physical_memory)();          // installed memory in MB
};
extern SettingsHooks settings_hooks;

// ---- Text helpers ----------------------------------------------------------

// Drops trailing white space, then turns every character but ASCII letters,
// digits, '-', '.' and '_' into '_'.
void ini_clean_id(char* text);
void ini_upper_case(char* text);
// Minutes after midnight, 0 to 1440 ("7:30", "5 pm", "12:15 am").
int32_t ini_parse_time_of_day(const char* text);
// "%d:%02d", or "%d:%02d AM/PM" with quarr.ini AMPM=1; buf of 16 bytes.
void ini_format_time_of_day(int32_t minutes, char* buf);
