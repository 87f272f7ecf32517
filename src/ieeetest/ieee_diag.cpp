#include "ieeetest/ieee_diag.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvr::ieee {

namespace {

#define X87_CLOBBERS "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)", "st(6)", "st(7)", "memory"

// Scratch word of the presence check, target of the status and control stores.
uint16_t TEMP = 0;

uint8_t* EXEC = nullptr;
size_t exec_page_size = 0;

// Writes the instruction bytes into the slot: the page is writable only for the write.
void patch_exec(unsigned long operation) {
  mprotect(EXEC, exec_page_size, PROT_READ | PROT_WRITE);
  EXEC[0] = static_cast<uint8_t>(operation & 0xFF);
  EXEC[1] = static_cast<uint8_t>((operation >> 8) & 0xFF);
  mprotect(EXEC, exec_page_size, PROT_READ | PROT_EXEC);
}

}  // namespace

int FPUIDENTITY() {
  TEMP = 0x5A5A;
  asm volatile(
      "fninit\n\t"
      "fnstsw %[temp]"
      : [temp] "+m"(TEMP)::X87_CLOBBERS);
  // A coprocessor just initialised has no exception flags; without one 5Ah stays.
  if ((TEMP & 0x00FF) != 0) return 0;
  asm volatile("fnstcw %[temp]" : [temp] "=m"(TEMP)::"memory");
  // After FNINIT all six exceptions are masked and infinity control is clear (037Fh).
  if ((TEMP & 0x103F) != 0x003F) return 0;
  asm volatile(
      "fld1\n\t"
      "fldz\n\t"
      ".byte 0xDE, 0xF9\n\t"  // FDIVP ST(1), ST: 1 / 0 = +infinity
      "fld %%st(0)\n\t"
      "fchs\n\t"
      "fcompp\n\t"
      "fwait\n\t"
      "fnstsw %[temp]"
      : [temp] "=m"(TEMP)::X87_CLOBBERS);
  // C3 set: -infinity equals +infinity, projective closure (8087/287).
  return (TEMP & 0x4000) ? 1 : 2;
}

bool EXEC_PREPARE(std::string& why) {
  if (EXEC != nullptr) return true;
  exec_page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* page = mmap(nullptr, exec_page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) {
    why = std::string("mmap: ") + std::strerror(errno);
    return false;
  }
  std::memset(page, 0xC3, 6);
  if (mprotect(page, exec_page_size, PROT_READ | PROT_EXEC) != 0) {
    why = std::string("mprotect: ") + std::strerror(errno);
    munmap(page, exec_page_size);
    return false;
  }
  EXEC = static_cast<uint8_t*>(page);
  return true;
}

const uint8_t* EXEC_BYTES() { return EXEC; }

// The call into the slot pushes a return address below the stack pointer, where the
// compiler may keep data (the x86-64 red zone), so the asm steps over the red zone
// first. The operands are loaded before and the result stored after that step.
void FOP_2OPRS(unsigned long operation, long double first, long double second, long double& result) {
  patch_exec(operation);
  long double stored;
  asm volatile(
      "finit\n\t"
      "fldt %[second]\n\t"
      "fldt %[first]\n\t"
      "lea -128(%%rsp), %%rsp\n\t"
      "call *%[slot]\n\t"
      "lea 128(%%rsp), %%rsp\n\t"
      "fstpt %[stored]\n\t"
      "fwait"
      : [stored] "=m"(stored)
      : [first] "m"(first), [second] "m"(second), [slot] "r"(EXEC)
      : X87_CLOBBERS);
  result = stored;
}

void FOP_1OPR(unsigned long operation, long double operand, long double& result) {
  patch_exec(operation);
  long double stored;
  asm volatile(
      "finit\n\t"
      "fldt %[operand]\n\t"
      "lea -128(%%rsp), %%rsp\n\t"
      "call *%[slot]\n\t"
      "lea 128(%%rsp), %%rsp\n\t"
      "fstpt %[stored]\n\t"
      "fwait"
      : [stored] "=m"(stored)
      : [operand] "m"(operand), [slot] "r"(EXEC)
      : X87_CLOBBERS);
  result = stored;
}

}  // namespace qvr::ieee
