#pragma once
// DIAG: the coprocessor presence check, the two executors and their instruction slot.
#include <cstdint>
#include <string>

namespace qvr::ieee {

// 0 no coprocessor; 1 8087/287 class (projective infinity); 2 387 class or later.
int FPUIDENTITY();

// Maps the instruction slot EXEC: six bytes of C3h (near return) in a page that is
// executable and not writable. False when the system refuses executable memory;
// `why` then says what was refused.
bool EXEC_PREPARE(std::string& why);
// The slot's six bytes (for tests).
const uint8_t* EXEC_BYTES();

// Two-operand instruction: ST(0) = first, ST(1) = second; the result is ST(0) afterwards,
// stored at 80 bits. The low 16 bits of `operation` are the two instruction bytes in
// memory order.
void FOP_2OPRS(unsigned long operation, long double first, long double second, long double& result);
// One-operand instruction: ST(0) = operand, every other register empty.
void FOP_1OPR(unsigned long operation, long double operand, long double& result);

}  // namespace qvr::ieee
