// The text main menu (-m), the first-run dialog chain and every dialog,
// and the status display (-s). Each dialog shows the current values as
// defaults and changes nothing until its answers are accepted.
#pragma once

#include <cstddef>
#include <cstdint>

struct ServerMessage;

// What the dialogs start elsewhere; filled with the real routines, replaced
// by tests (the server, the worker and long runs).
struct MenuServices {
    int32_t (*physical_memory)();                  // os_physical_memory, MB
    void (*run_single_instance)(const char* msg);  // os_run_single_instance
    int (*talk_to_server)();                       // comm_talk_to_server
    int32_t (*torture_run)(uint32_t a);            // torture_run
    void (*bench_run)();                           // bench_run
    void (*bench_time_exponent)(uint32_t p, uint32_t iterations);
    void (*status_report)(char* buffer, size_t size);  // engine_status_report
    int32_t (*send_message)(int16_t type, ServerMessage* msg);  // comm_send_message
    int32_t (*default_work_preference)();          // engine_default_work_preference
    uint32_t (*vacation_seconds_left)();           // engine_vacation_seconds_left
};
extern MenuServices menu_services;
extern const MenuServices menu_services_default;

// Texts that name this installation's pages and contact.
extern const char* const MENU_PRIZE_RULES_LINE;
extern const char* const MENU_CONTACT_ADDRESS;

void menu_main();
void menu_welcome();
void menu_user_info();
void menu_cpu();
void menu_server();
void menu_vacation();
void menu_status();
void menu_advanced_test();
void menu_advanced_time();
void menu_advanced_pminus1();
void menu_advanced_ecm();
void menu_priority();
void menu_affinity();
void menu_manual_comm();
void menu_unreserve();
void menu_quit();
void menu_preferences();
void menu_about();
void menu_about_server();
