// Faults are caught per thread: a handler for the four signals an instruction can
// raise jumps back to the case that raised it when the thread is running a case, and
// otherwise restores the default action so a fault elsewhere ends the program as
// usual. The handlers run with SA_NODEFER, so the jump need not restore the signal
// mask (no system call per case).
#include "cpsweep/isolation.hpp"

#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <cstring>
#include <mutex>

namespace qvr::sweep {

namespace {

constexpr int caught[] = {SIGILL, SIGSEGV, SIGBUS, SIGFPE};

thread_local sigjmp_buf* running = nullptr;
thread_local volatile sig_atomic_t raised = 0;
thread_local volatile sig_atomic_t raised_code = 0;
thread_local bool raised_has_state = false;
thread_local struct _libc_fpstate raised_state;  // the x87 state the signal's context holds

void on_fault(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* jump = running) {
    running = nullptr;
    raised = signal;
    raised_code = info ? info->si_code : 0;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    raised_has_state = uc && uc->uc_mcontext.fpregs;
    if (raised_has_state) std::memcpy(&raised_state, uc->uc_mcontext.fpregs, sizeof raised_state);
    siglongjmp(*jump, 1);
  }
  // Not a case's fault: the default action, as if we had never been here.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal, &dfl, nullptr);
  raise(signal);
}

void install() {
  struct sigaction sa {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int s : caught) sigaction(s, &sa, nullptr);
}

}  // namespace

int run_isolated(const Unit& unit, const Case& c, Outcome& out) {
  static std::once_flag once;
  std::call_once(once, install);
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) {
    // The instruction may have left registers loaded and exceptions pending.
    asm volatile("fninit" ::: "memory");
    out = Outcome{};
    return raised;
  }
  running = &jump;
  out = unit.run(c);
  running = nullptr;
  return 0;
}

int run_guarded(void (*fn)(void*), void* arg, int& code, SignalState* state) {
  static std::once_flag once;
  std::call_once(once, install);
  sigjmp_buf* const outer = running;
  sigjmp_buf jump;
  code = 0;
  if (state) state->valid = false;
  if (sigsetjmp(jump, 0) != 0) {
    asm volatile("fninit" ::: "memory");
    running = outer;
    code = raised_code;
    if (state && raised_has_state) {
      state->valid = true;
      state->cw = raised_state.cwd;
      state->sw = raised_state.swd;
      state->abridged_tags = static_cast<uint8_t>(raised_state.ftw);
      for (int k = 0; k < 8; ++k) std::memcpy(state->st[k], &raised_state._st[k], 10);
    }
    return raised;
  }
  running = &jump;
  fn(arg);
  running = outer;
  return 0;
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGILL: return "SIGILL";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    default: return "signal";
  }
}

}  // namespace qvr::sweep
