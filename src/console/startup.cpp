// main's flow: signals, directory, switches, settings, then one mode.
#include "console/startup.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "bigint/bigint_gcd.h"
#include "console/os_services.h"
#include "engine/stop_check.h"
#include "platform/console_output.h"
#include "platform/platform.h"
#include "store/comm_talk.h"
#include "store/ini.h"
#include "store/results.h"
#include "store/settings.h"
#include "store/text_io.h"

// Carries a run from process start to exit status. console_main prepares signals, output and the
// folder, lets console_parse_switches turn the command line into settings, names and reads the INI
// files, then runs one mode. Switches take effect in two ways: some fill StartupOptions, others
// set the console globals verbose_output, quiet_mode and menu_mode, which console_main tests
// later. Both directory changes come before the first file is opened, so names without a folder
// resolve in the chosen one. The modes are reached through console_hooks, which starts empty here
// and must be filled by console_wire_services beforehand.
ConsoleHooks console_hooks{};

namespace {

constexpr int VERSION_BUILD = 7;

void not_available(const char* what)
{
    os_showf("%s is not available yet in this build.\n", what);
}

}  // namespace

void console_print_usage()
{
    os_show("Usage: quarrion [-cdhmstv] [-aN] [-b[N]] [-wDIR]\n"
            "-c\tContact the Kestrova server, then exit.\n"
            "-d\tPrint detailed information to stdout.\n"
            "-h\tPrint this.\n"
            "-m\tMenu to configure quarrion.\n"
            "-s\tDisplay status.\n"
            "-t\tRun the torture test.\n"
            "-v\tPrint the version number.\n"
            "-aN\tUse an alternate set of INI and output files.\n"
            "-bN\tRun in the background.  N is number of CPUs.\n"
            "-wDIR\tRun from a different working directory.\n"
            "\n");
}

// Each argument carries one switch, and its value must be attached: "-a 3" reads as instance 0,
// and the separate "3" then ends the parse, since the first argument without a dash stops the
// loop.
ParseResult console_parse_switches(int argc, char** argv, StartupOptions* o)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') break;
        // The cast matters: tolower is undefined for a negative char, which a byte above 127 can
        // be.
        const char letter = char(std::tolower(static_cast<unsigned char>(arg[1])));
        // A lone "-" has no letter, so its value points at the terminator instead of past it; the
        // switch then falls to the default case.
        const char* value = arg[1] ? arg + 2 : arg + 1;
        switch (letter) {
        case 'a': {
            while (*value == ' ') ++value;
            // "-a3" gives 3, "-a" and "-ax" give 0. None gives -1, which stays reserved for a
            // switch not given.
            o->instance = std::isdigit(static_cast<unsigned char>(*value)) ? std::atoi(value) : 0;
            break;
        }
        case 'b':
            break;
        case 'c':
            o->contact_once = 1;
            verbose_output = 1;
            quiet_mode = 0;
            break;
        case 'd':
            verbose_output = 1;
            quiet_mode = 0;
            break;
        case 'h':
        case '?':
            // Help ends like a wrong switch, with exit status 1; of the two early exits only -v
            // yields 0.
            console_print_usage();
            return ParseResult::exit_usage;
        case 'm':
            // -m and -s write the same variable, so the later of the two on the command line
            // decides.
            menu_mode = 1;
            quiet_mode = 0;
            break;
        case 's':
            menu_mode = 2;
            quiet_mode = 0;
            break;
        case 't':
            o->torture = 1;
            break;
        case 'v':
            os_showf("Mersenne Prime Test Program, Version %s.%d\n", QUARRION_VERSION, VERSION_BUILD);
            return ParseResult::exit_ok;
        case 'w':
            // Points into argv, not a copy. A relative folder counts from the current one, so "-wa
            // -wb" ends in a/b.
            o->work_dir = value;
            // A worker in the wrong directory would use the wrong files.
            if (chdir(value) != 0) {
                os_showf("Cannot change to the working directory %s: %s\n", value,
                         std::strerror(errno));
                return ParseResult::exit_usage;
            }
            break;
        default:
            os_show("Invalid switch\n");
            console_print_usage();
            return ParseResult::exit_usage;
        }
    }
    return ParseResult::run;
}

int console_main(int argc, char** argv)
{
    os_install_signal_handlers();
    // Must precede any output on stdout. Unbuffered, text reaches a pipe or file at once and none
    // is lost if the process dies.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc > 0 && argv[0]) {
        const std::string path = argv[0];
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos) {
            // "/opt/q/quarrion" gives "/opt/q". For "/quarrion" the part before the slash is
            // empty, which chdir would refuse, hence "/". A name without a slash leaves the folder
            // unchanged.
            const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
            if (chdir(dir.c_str()) != 0) {
                os_showf("Cannot change to the program's directory %s: %s\n", dir.c_str(),
                         std::strerror(errno));
                return 1;
            }
        }
    }
    bigint_stop_callback = engine_stop_check;

    StartupOptions options;
    switch (console_parse_switches(argc, argv, &options)) {
    case ParseResult::exit_ok:
        return 0;
    case ParseResult::exit_usage:
        return 1;
    case ParseResult::run:
        break;
    }

    if (!ini_set_file_names(options.instance)) return 1;
    // What a write killed between its temporary and its rename left.
    for (const char* name : {quarr_ini_name, local_ini_name, worktodo_name, spool_name}) text_sweep_temps(name);
    // Read as UTF-8 a settings file saved as UTF-16 holds no setting: a
    // start without them would be another user's (the first-run dialog, the
    // server against an offline setting). It is named and left as it is; so
    // is a name the program does not open (a link another user made, a FIFO).
    for (const char* name : {quarr_ini_name, local_ini_name}) {
        const int error = ini_read_error(name);
        // Only these three causes end the start; any other error passes.
        if (error != TEXT_UTF16 && error != TEXT_NOT_REGULAR && error != OS_FOREIGN_LINK) continue;
        os_showf("%s cannot be read: %s. quarrion does not start.\n", name, text_check_cause(error).c_str());
        return 1;
    }
    ini_read_settings();
    os_broadcast_message(nullptr);

    if (ini_get_int(quarr_ini_name, "StressTester", 0)) {
        // With server use or queued work the flag is cleared for good. Otherwise the main menu is
        // forced, even over -s.
        if (UseKestrova || ini_line_count(worktodo_name) > 0) {
            ini_set_int(quarr_ini_name, "StressTester", 0);
        } else {
            quiet_mode = 0;
            menu_mode = 1;
            verbose_output = 1;
        }
    }
    // Read again because the block above may just have cleared it.
    const int stress_tester = ini_get_int(quarr_ini_name, "StressTester", 0);

    // The order sets the precedence: -t beats everything, and a missing UserID with UseKestrova
    // set leads to the first-run set-up even when -c, -m or -s was given.
    if (options.torture) {
        verbose_output = 1;
        quiet_mode = 0;
        if (console_hooks.torture_run) console_hooks.torture_run(1);
        else not_available("The torture test");
    } else if (UseKestrova && UserID[0] == '\0' && !stress_tester) {
        verbose_output = 1;
        quiet_mode = 0;
        first_run_chain = 1;
        if (console_hooks.menu_welcome) {
            console_hooks.menu_welcome();
        } else {
            not_available("The first-run set-up");
            os_showf("Set UserID in %s, or UseKestrova=0 to work offline.\n", quarr_ini_name);
        }
    } else if (options.contact_once) {
        // comm_talk_to_server takes no arguments, so both globals must be set before the call.
        ManualComm = 3;
        communicate_now = 1;
        comm_talk_to_server();
    } else if (menu_mode == 1) {
        if (console_hooks.menu_main) console_hooks.menu_main();
        else not_available("The menu");
    } else if (menu_mode == 2) {
        if (console_hooks.menu_status) console_hooks.menu_status();
        else not_available("The status report");
    } else {
        // The worker goes through the single-instance check, using the lock name, folder check and
        // work loop placed in os_instance_hooks.
        os_run_single_instance("Another quarrion is already running!\n");
    }
    // What the modes return is not looked at; a failure reaches the exit status through this
    // global.
    return exit_failure ? 1 : 0;
}
