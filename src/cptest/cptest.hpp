#pragma once
// The confidence test: identification, options, the instruction tests, the log.
#include <span>
#include <string>

#include "kernel/console.hpp"
#include "kernel/test_kernel.hpp"
#include "platform/platform.hpp"

namespace qvr {

// Exit statuses as the program passes them to its exit (DOS keeps the low byte).
constexpr int cptest_all_passed = 0;
constexpr int cptest_test_failed = 1;
constexpr int cptest_bad_option = -3;         // 253
constexpr int cptest_no_coprocessor = -2;     // 254
constexpr int cptest_not_in_equipment = -1;   // 255

const Message& no_coprocessor_selected_message();
const Message& no_coprocessor_detected_message();
const Message& confidence_test_errors_message();
const Message& disk_write_protection_message();

void show_option_help(Platform& p);

// What identification found, as the options then change it.
struct CptestState {
  uint16_t processor_class = 0;
  uint16_t coprocessor_class = 0;
  uint16_t qvr_chip = 0;
  uint16_t bad_option = 0;
};

// Applies the arguments in order: only the first character of each counts, letters
// in either case; forced errors are written over the kernel's operands.
void apply_cptest_options(CptestState& state, std::span<const std::string> args);

// Runs tests 0..n-1 in table order, logging each failure at once; the OR of the results.
uint16_t run_confidence_tests(Platform& p, int n);

// The whole program; returns the exit status (negative values as above).
int cptest_main(Platform& p, std::span<const std::string> args,
                IdentificationHardware& hardware = x87_hardware());

}  // namespace qvr
