// Processor, coprocessor and QVR chip identification.
#include "kernel/test_kernel.hpp"

extern "C" uint16_t qvr_shift_probe();
extern "C" uint16_t qvr_flags_probe();

namespace qvr {

uint8_t processor_is_386 = 0;

namespace {

// The 16-bit value into which identify_coprocessor stores the status word. Like the
// register it stands for, it is not preset: it holds the class identify_processor
// returned, and only a coprocessor's status store clears its low byte.
uint16_t status_value = 0;

// Operands of the QVR fingerprint and remainder tests.
alignas(16) const ExtendedBytes qvr_fingerprint_argument = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0x3F};
alignas(16) const ExtendedBytes qvr_remainder_divisor = {0x67, 0x45, 0x23, 0x41, 0x54, 0x24, 0x65, 0x84, 0xFF, 0x3F};
alignas(16) const ExtendedBytes qvr_remainder_dividend = {0x00, 0x53, 0x41, 0x4C, 0x4C, 0x41, 0x44, 0x80, 0x44, 0x44};

// The QVR identification's own scratch area and integer cell.
alignas(16) ExtendedBytes qvr_scratch{};
int16_t qvr_integer_cell = 0;

#define X87_CLOBBERS "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "memory"

void x87_end_identification() { asm volatile("fnclex\n\tfninit" ::: X87_CLOBBERS); }

class X87Hardware final : public IdentificationHardware {
 public:
  uint16_t shifted_word() override { return qvr_shift_probe(); }
  uint16_t flags_high_bits() override { return qvr_flags_probe(); }

  uint16_t store_status_after_init(uint16_t value) override {
    asm volatile(
        "finit\n\t"
        "fwait\n\t"
        "fnstsw %%ax"
        : "+a"(value)::X87_CLOBBERS);
    return value;
  }

  uint16_t infinity_compare_status() override {
    uint16_t status = 0;
    asm volatile(
        "fninit\n\t"
        "fld1\n\t"
        "fldz\n\t"
        ".byte 0xDE, 0xF9\n\t"  // FDIVP ST(1), ST(0): 1 / 0 = +infinity
        "fld %%st(0)\n\t"
        "fchs\n\t"
        "fcompp\n\t"
        "fwait\n\t"
        "fnstsw %%ax"
        : "=a"(status)::X87_CLOBBERS);
    return status;
  }

  uint8_t fingerprint_byte() override {
    asm volatile(
        "finit\n\t"
        "fld1\n\t"
        "fldt %[x]\n\t"
        "fyl2xp1\n\t"
        "fstpt %[scratch]\n\t"
        "fwait"
        : [scratch] "=m"(qvr_scratch)
        : [x] "m"(qvr_fingerprint_argument)
        : X87_CLOBBERS);
    return qvr_scratch[0];
  }

  int16_t extension_integer() override {
    // The four two-byte opcodes are QVR extension instructions, emitted as bytes.
    asm volatile(
        "fnclex\n\t"
        "fninit\n\t"
        "fwait\n\t"
        ".byte 0xDB, 0xEB\n\t"
        "fld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\t"
        "fwait\n\t"
        "fninit\n\t"
        "fwait\n\t"
        ".byte 0xDB, 0xEA\n\t"
        "fld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\t"
        "fwait\n\t"
        "fninit\n\t"
        "fwait\n\t"
        ".byte 0xDB, 0xE8\n\t"
        "fld1\n\tfld1\n\tfld1\n\tfld1\n\t"
        "fwait\n\t"
        ".byte 0xDB, 0xF1\n\t"
        "fwait\n\t"
        "fists %[cell]\n\t"
        "fwait"
        : [cell] "=m"(qvr_integer_cell)
        :
        : X87_CLOBBERS, "cc");
    return qvr_integer_cell;
  }

  uint16_t remainder_word() override {
    asm volatile(
        "fninit\n\t"
        "fldt %[divisor]\n\t"
        "fldt %[dividend]\n\t"
        "fprem\n\t"
        "fwait\n\t"
        "fstpt %[scratch]\n\t"
        "fwait"
        : [scratch] "=m"(qvr_scratch)
        : [divisor] "m"(qvr_remainder_divisor), [dividend] "m"(qvr_remainder_dividend)
        : X87_CLOBBERS);
    return static_cast<uint16_t>(qvr_scratch[0] | qvr_scratch[1] << 8);
  }
};

}  // namespace

IdentificationHardware& x87_hardware() {
  static X87Hardware hardware;
  return hardware;
}

uint16_t classify_processor(uint16_t shifted_word, uint16_t flags_high_bits) {
  if (shifted_word == 0) return 0;              // the count was not reduced: 8086 class
  if ((flags_high_bits & 0xF000) == 0) return 1;  // bits 12-15 cannot be set: 286 class
  return 2;
}

bool coprocessor_answered(uint16_t value) { return (value & 0x00FF) == 0; }

uint16_t classify_infinity(uint16_t status_word) {
  // C3 set: -infinity compared equal to +infinity, projective closure (8087/287).
  return (status_word & 0x4000) ? 1 : 2;
}

FingerprintPath classify_fingerprint(uint8_t byte0) {
  if (byte0 == 0x8F) return FingerprintPath::extension_test;
  if (byte0 == 0x90) return FingerprintPath::remainder_test;
  return FingerprintPath::not_qvr;
}

uint16_t classify_extension(int16_t integer) { return integer == 4 ? 1 : 2; }

uint16_t classify_remainder(uint16_t word) { return word == 0xF75C ? 0 : 2; }

uint16_t identify_processor(IdentificationHardware& hw) {
  processor_is_386 = 0;
  uint16_t shifted = hw.shifted_word();
  uint16_t result = shifted == 0 ? 0 : classify_processor(shifted, hw.flags_high_bits());
  if (result == 2) processor_is_386 = 1;
  status_value = result;
  return result;
}

uint16_t identify_coprocessor(IdentificationHardware& hw) {
  bool present = false;
  for (int attempt = 0; attempt < 4 && !present; ++attempt) {
    status_value = hw.store_status_after_init(status_value);
    present = coprocessor_answered(status_value);
  }
  if (!present) return 0;
  if (!processor_is_386) return 1;
  return classify_infinity(hw.infinity_compare_status());
}

uint16_t identify_qvr_chip(IdentificationHardware& hw) {
  uint16_t result = 2;
  switch (classify_fingerprint(hw.fingerprint_byte())) {
    case FingerprintPath::extension_test:
      result = classify_extension(hw.extension_integer());
      break;
    case FingerprintPath::remainder_test:
      result = classify_remainder(hw.remainder_word());
      break;
    case FingerprintPath::not_qvr:
      break;
  }
  x87_end_identification();
  return result;
}

}  // namespace qvr
