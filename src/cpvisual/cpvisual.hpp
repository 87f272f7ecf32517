#pragma once
// The visual coprocessor test: every instruction test ten times on a grid of names.
#include <span>
#include <string>

#include "kernel/test_kernel.hpp"
#include "platform/platform.hpp"

namespace qvr {

// Exit status when no test runs (no coprocessor, or option 0): the same status the
// confidence test gives for "no coprocessor detected".
constexpr int cpvisual_no_test_run = 254;

// Colours of the text palette.
constexpr uint8_t colour_green = 2, colour_light_grey = 7, colour_light_red = 12, colour_yellow = 14,
                  colour_bright_white = 15;

// Milliseconds a name shows yellow (from before its test runs) and then its result.
constexpr uint32_t running_ms = 5;
constexpr uint32_t result_ms = 30;
constexpr int passes_per_test = 10;

// Applies the options: 0, 2, 3 set the class; W, X, Y, Z force errors; anything else
// is ignored. Returns the coprocessor class after them.
uint16_t apply_cpvisual_options(uint16_t coprocessor_class, std::span<const std::string> args);

void show_test_name(Platform& p, std::span<const InstructionTest> tests, int i);

// The whole visible run over the first `test_count` tests; returns any_failure.
uint16_t run_visual_test(Platform& p, int test_count, std::span<const InstructionTest> tests = instruction_tests);

int cpvisual_main(Platform& p, std::span<const std::string> args, IdentificationHardware& hardware = x87_hardware(),
                  std::span<const InstructionTest> tests = instruction_tests);

}  // namespace qvr
