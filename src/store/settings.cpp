#include "store/settings.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "cpu/timer.h"
#include "platform/console_output.h"
#include "platform/platform.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/text_io.h"

char quarr_ini_name[80] = "quarr.ini";
char local_ini_name[80] = "local.ini";
char spool_name[80] = "quarr.spl";
char worktodo_name[80] = "worktodo.ini";
char results_name[80] = "results.txt";
char log_name[80] = "quarr.log";
char instance_suffix[8] = "";

char UserID[20];
char UserPWD[20];
char OldUserID[20];
char OldUserPWD[20];
char UserName[80];
char UserEmailAddr[80];
char ComputerID[20];
int32_t Newsletters;
int32_t UseKestrova = 1;
int32_t DialUp;
int32_t DaysOfWork = 5;
int16_t WorkPreference;
int32_t VacationEnd;
int32_t VacationOn = 1;
int32_t CPUHours = 24;
int32_t DayMemory = 8;
int32_t NightMemory = 8;
int32_t DayStartTime = 450;
int32_t DayEndTime = 1410;
int32_t RollingAverage = 1000;
int32_t PercentPrecision = 2;
int32_t OutputIterations = 10000;
int32_t ResultsFileIterations = 999999999;
int32_t DiskWriteTime = 30;
int32_t NetworkRetryTime = 2;
int32_t NetworkRetryTime2 = 60;
int32_t DaysBetweenCheckins = 28;
int32_t TwoBackupFiles = 1;
int32_t SilentVictory;
int32_t RunOnBattery = 1;
int32_t Advanced;
int32_t ErrorCheck;
int32_t Priority = 1;
int32_t Affinity = 99;
int32_t ManualComm;
int32_t HideIcon;
int32_t TrayIcon = 1;
int32_t RdtscTiming = 1;
int32_t TimeStamp = 1;
int32_t CumulativeTiming;
int32_t WellBehavedWork;
std::vector<std::string> PauseWhileRunning;

static void settings_no_cpu_type(int32_t) {}
static void settings_no_cpu_speed(double) {}
static void settings_no_cpu_init() {}

SettingsHooks settings_hooks = {
    settings_no_cpu_type,
    settings_no_cpu_speed,
    settings_no_cpu_init,
    os_physical_memory,
};

// ---- File names ------------------------------------------------------------

int ini_set_file_names(int32_t instance)
{
    bool ok = instance == INI_INSTANCE_NONE ||
              (instance >= 0 && instance <= INI_INSTANCE_MAX);
    if (!ok) {
        os_showf("Instance number %d is out of range: use 0 to %d.\n",
                 static_cast<int>(instance), static_cast<int>(INI_INSTANCE_MAX));
        std::fflush(stdout);
        instance = INI_INSTANCE_NONE;
    }
    if (instance == INI_INSTANCE_NONE) {
        std::snprintf(quarr_ini_name, sizeof quarr_ini_name, "quarr.ini");
        std::snprintf(local_ini_name, sizeof local_ini_name, "local.ini");
        std::snprintf(spool_name, sizeof spool_name, "quarr.spl");
        std::snprintf(worktodo_name, sizeof worktodo_name, "worktodo.ini");
        std::snprintf(results_name, sizeof results_name, "results.txt");
        std::snprintf(log_name, sizeof log_name, "quarr.log");
        instance_suffix[0] = 0;
    } else {
        int n = static_cast<int>(instance);
        std::snprintf(quarr_ini_name, sizeof quarr_ini_name, "quar%04d.ini", n);
        std::snprintf(local_ini_name, sizeof local_ini_name, "loca%04d.ini", n);
        std::snprintf(spool_name, sizeof spool_name, "quar%04d.spl", n);
        std::snprintf(worktodo_name, sizeof worktodo_name, "work%04d.ini", n);
        std::snprintf(results_name, sizeof results_name, "resu%04d.txt", n);
        std::snprintf(log_name, sizeof log_name, "quar%04d.log", n);
        std::snprintf(instance_suffix, sizeof instance_suffix, ".%03d", n);
    }
    if (!ok) return 0;

    char working_dir[120];
    ini_get_string(quarr_ini_name, "WorkingDir", working_dir, sizeof working_dir, "");
    struct Redirect {
        const char* key;
        char* name;
    };
    const Redirect redirects[] = {
        {"local.ini", local_ini_name},   {"quarr.spl", spool_name},
        {"worktodo.ini", worktodo_name}, {"results.txt", results_name},
        {"quarr.log", log_name},         {"quarr.ini", quarr_ini_name},
    };
    for (const Redirect& r : redirects) {
        char buf[80];
        ini_get_string(quarr_ini_name, r.key, buf, sizeof buf, r.name);
        ini_copy_bounded(r.name, 80, buf);
    }

    if (working_dir[0]) {
        if (chdir(working_dir) != 0) {
            std::string msg = std::string("Unable to change to directory ") +
                              text_printable(working_dir, TEXT_ONE_LINE) + "\n";
            results_write_or_print(msg.c_str());
        }
        // The settings of the new directory; changes to them are written at
        // once, as for every other settings file.
        ini_load(quarr_ini_name, 1);
    }
    return 1;
}

// ---- Settings --------------------------------------------------------------

static void settings_text(const char* file, const char* key, char* dest,
                          size_t size, size_t cut)
{
    // A cut never splits a UTF-8 character: the torn bytes would go to the
    // server and into every text that names the value.
    ini_get_string(file, key, dest, size, "");
    dest[text_cut_point(dest, cut)] = 0;
}

static uint32_t as_unsigned(int32_t v)
{
    return static_cast<uint32_t>(v);
}

// Above hi (unsigned) becomes hi.
static int32_t cap(int32_t v, uint32_t hi)
{
    return as_unsigned(v) > hi ? static_cast<int32_t>(hi) : v;
}

static int32_t settings_memory(const char* key, int32_t physical)
{
    int32_t v = ini_get_int(local_ini_name, key, 8);
    if (v < 0) v += physical;
    if (as_unsigned(v) < 8) v = 8;
    uint32_t most = as_unsigned(physical - 8);
    if (as_unsigned(v) > most) v = static_cast<int32_t>(most);
    return v;
}

static void settings_pause_list()
{
    char value[512];
    ini_get_string(quarr_ini_name, "PauseWhileRunning", value, sizeof value, "");
    PauseWhileRunning.clear();
    if (!value[0]) return;
    std::string all = value;
    size_t start = 0;
    for (;;) {
        size_t comma = all.find(',', start);
        std::string name = all.substr(start, comma == std::string::npos
                                                 ? std::string::npos
                                                 : comma - start);
        ini_upper_case(name.data());
        PauseWhileRunning.push_back(std::move(name));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
}

void ini_read_settings()
{
    const char* q = quarr_ini_name;
    const char* l = local_ini_name;
    ini_apply_schedule(q);

    settings_text(q, "UserID", UserID, sizeof UserID, 14);
    ini_clean_id(UserID);
    settings_text(q, "UserPWD", UserPWD, sizeof UserPWD, 8);
    ini_clean_id(UserPWD);
    // The old IDs go to the server as the IDs do: only plain ID characters.
    settings_text(q, "OldUserID", OldUserID, sizeof OldUserID, 14);
    ini_clean_id(OldUserID);
    settings_text(q, "OldUserPWD", OldUserPWD, sizeof OldUserPWD, 8);
    ini_clean_id(OldUserPWD);
    settings_text(q, "UserName", UserName, sizeof UserName, 79);
    settings_text(q, "UserEmailAddr", UserEmailAddr, sizeof UserEmailAddr, 79);
    settings_text(l, "ComputerID", ComputerID, sizeof ComputerID, 12);
    ini_clean_id(ComputerID);
    Newsletters = ini_get_int(q, "Newsletters", 0);
    UseKestrova = ini_get_int(q, "UseKestrova", 1);
    DialUp = ini_get_int(q, "DialUp", 0);
    DaysOfWork = cap(ini_get_int(q, "DaysOfWork", 5), 180);
    WorkPreference = static_cast<int16_t>(ini_get_int(q, "WorkPreference", 0));
    VacationEnd = ini_get_int(l, "VacationEnd", 0);
    VacationOn = ini_get_int(l, "VacationOn", 1);
    settings_hooks.store_cpu_type(ini_get_int(l, "CPUType", 0));
    settings_hooks.store_cpu_speed(static_cast<double>(ini_get_int(l, "CPUSpeed", 0)));
    CPUHours = ini_get_int(l, "CPUHours", 24);
    if (CPUHours == 0) CPUHours = 1;
    CPUHours = cap(CPUHours, 24);
    int32_t physical = settings_hooks.physical_memory();
    DayMemory = settings_memory("DayMemory", physical);
    NightMemory = settings_memory("NightMemory", physical);
    DayStartTime = ini_get_int(l, "DayStartTime", 450);
    DayEndTime = ini_get_int(l, "DayEndTime", 1410);
    RollingAverage = ini_get_int(l, "RollingAverage", 1000);
    if (as_unsigned(RollingAverage) < 10) RollingAverage = 10;
    RollingAverage = cap(RollingAverage, 4000);
    PercentPrecision = cap(ini_get_int(q, "PercentPrecision", 2), 6);
    OutputIterations = cap(ini_get_int(q, "OutputIterations", 10000), 999999999);
    if (OutputIterations == 0) OutputIterations = 1;
    ResultsFileIterations =
        cap(ini_get_int(q, "ResultsFileIterations", 999999999), 999999999);
    if (ResultsFileIterations < 1000) ResultsFileIterations = 1000;
    DiskWriteTime = ini_get_int(q, "DiskWriteTime", 30);
    NetworkRetryTime = ini_get_int(q, "NetworkRetryTime", 2);
    if (NetworkRetryTime == 0) NetworkRetryTime = 1;
    NetworkRetryTime = cap(NetworkRetryTime, 300);
    NetworkRetryTime2 = ini_get_int(q, "NetworkRetryTime2",
                                    NetworkRetryTime > 60 ? NetworkRetryTime : 60);
    if (NetworkRetryTime2 == 0) NetworkRetryTime2 = 1;
    NetworkRetryTime2 = cap(NetworkRetryTime2, 300);
    DaysBetweenCheckins = cap(ini_get_int(q, "DaysBetweenCheckins", 28), 60);
    if (DaysBetweenCheckins == 0) DaysBetweenCheckins = 1;
    TwoBackupFiles = ini_get_int(q, "TwoBackupFiles", 1);
    SilentVictory = ini_get_int(q, "SilentVictory", 0);
    RunOnBattery = ini_get_int(l, "RunOnBattery", 1);
    Advanced = ini_get_int(q, "Advanced", 0);
    ErrorCheck = ini_get_int(q, "ErrorCheck", 0) != 0 ? 1 : 0;
    Priority = ini_get_int(q, "Priority", 1);
    Affinity = ini_get_int(q, "Affinity", 99);
    if (Affinity != 99) {
        ini_set_string(q, "Affinity", nullptr);
        ini_set_int(l, "Affinity", Affinity);
    } else {
        Affinity = ini_get_int(l, "Affinity", 99);
    }
    ManualComm = ini_get_int(q, "ManualComm", 0);
    HideIcon = ini_get_int(q, "HideIcon", 0);
    TrayIcon = ini_get_int(q, "TrayIcon", 1);

    settings_hooks.cpu_init();

    RdtscTiming = ini_get_int(q, "RdtscTiming", 1);
    if (RdtscTiming < 10 && !timer_hires_available()) RdtscTiming += 10;
    TimeStamp = ini_get_int(q, "TimeStamp", 1);
    CumulativeTiming = ini_get_int(q, "CumulativeTiming", 0);
    WellBehavedWork = ini_get_int(q, "WellBehavedWork", 0);
    settings_pause_list();
}

// ---- Text helpers ----------------------------------------------------------

void ini_clean_id(char* text)
{
    size_t n = std::strlen(text);
    while (n > 0 && std::strchr(" \t\n\v\f\r", text[n - 1])) --n;
    text[n] = 0;
    for (char* p = text; *p; ++p) {
        unsigned char ch = static_cast<unsigned char>(*p);
        bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                    (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_';
        if (!keep) *p = '_';
    }
}

void ini_upper_case(char* text)
{
    for (char* p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
}

static int64_t time_number(const char*& p)
{
    while (*p == ' ' || *p == '\t') ++p;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < 100000000) v = v * 10 + (*p - '0');
        ++p;
    }
    return v;
}

int32_t ini_parse_time_of_day(const char* text)
{
    bool pm = std::strpbrk(text, "Pp") != nullptr;
    const char* p = text;
    int64_t h = time_number(p);
    while (*p && !(*p >= '0' && *p <= '9')) ++p;
    int64_t m = time_number(p);
    // 12 is midnight only on the 12-hour clock: the 24-hour text the
    // formatter writes for 12:15 must read back as 12:15.
    bool twelve_hour = pm || std::strpbrk(text, "Aa") != nullptr;
    if (h == 12 && twelve_hour) h = 0;
    int64_t minutes = pm ? m + (h + 12) * 60 : m + h * 60;
    return minutes > 1440 ? 1440 : static_cast<int32_t>(minutes);
}

void ini_format_time_of_day(int32_t minutes, char* buf)
{
    int h = static_cast<int>(minutes / 60);
    int m = static_cast<int>(minutes % 60);
    if (ini_get_int(quarr_ini_name, "AMPM", 0) == 1) {
        const char* half = h >= 12 && h <= 23 ? "PM" : "AM";
        int h12 = h % 12 == 0 ? 12 : h % 12;
        std::snprintf(buf, 16, "%d:%02d %s", h12, m, half);
    } else {
        std::snprintf(buf, 16, "%d:%02d", h, m);
    }
}
