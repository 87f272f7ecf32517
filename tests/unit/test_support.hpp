#pragma once
// Shared fixtures: a temporary current directory, a DOS with a fixed clock and
// injectable faults, and identification hardware that answers as told.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/test_kernel.hpp"
#include "platform/platform.hpp"

namespace qvr::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvr-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

 private:
  std::string path_;
};

class FakeDos : public Dos {
 public:
  using Dos::Dos;
  uint16_t equipment = 0x0002;
  DosDate date{1992, 6, 15};
  DosTime time{14, 3, 27, 0};
  int create_errno = 0;  // non-zero: creating a file fails with this error

  int open_errno = 0;    // non-zero: opening a file for reading fails with this error
  // Set: files are read through this stream instead (a fault after some bytes, say).
  std::function<FILE*()> read_stream;
  bool unnamed_files = true;  // false: a file system without O_TMPFILE

  uint16_t equipment_list() override { return equipment; }
  DosDateTime get_date_time() override { return {date, time}; }

 protected:
  FILE* open_read_stream(const std::string& path, int& error, GuardedPath* where) override {
    if (open_errno != 0) {
      error = open_errno;
      return nullptr;
    }
    if (read_stream) return read_stream();
    return Dos::open_read_stream(path, error, where);
  }
  int create_temporary(const std::string& directory, const std::string& base, std::string& path) override {
    if (create_errno != 0) return -create_errno;
    return create_unique_temporary(directory, base, path, unnamed_files);
  }
};

// A stream that yields `bytes` and then fails with `error`, as a disk that goes bad
// part-way through a file does.
inline FILE* failing_stream(std::string bytes, int error) {
  struct State {
    std::string bytes;
    size_t at = 0;
    int error;
  };
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
    auto* state = static_cast<State*>(cookie);
    if (state->at == state->bytes.size()) {
      errno = state->error;
      return -1;
    }
    size_t n = std::min(size, state->bytes.size() - state->at);
    std::memcpy(buffer, state->bytes.data() + state->at, n);
    state->at += n;
    return static_cast<ssize_t>(n);
  };
  io.seek = [](void* cookie, off64_t* position, int whence) -> int {
    auto* state = static_cast<State*>(cookie);
    if (whence != SEEK_SET || *position < 0 || static_cast<size_t>(*position) > state->bytes.size()) return -1;
    state->at = static_cast<size_t>(*position);
    return 0;
  };
  io.close = [](void* cookie) -> int {
    delete static_cast<State*>(cookie);
    return 0;
  };
  return fopencookie(new State{std::move(bytes), 0, error}, "rb", io);
}

// Identification hardware with answers set by the test; defaults describe a 386
// with a 387-class coprocessor that is not a QVR chip.
struct FakeHardware : IdentificationHardware {
  uint16_t shifted = 0xFFFE;
  uint16_t flags = 0x7000;
  bool answers = true;
  int answers_on_attempt = 1;
  uint16_t stored_status = 0x0000;
  uint16_t infinity_status = 0x0100;  // C0 only: -inf < +inf, affine
  uint8_t fingerprint = 0x90;
  int16_t extension = 1;
  uint16_t remainder = 0x1234;

  int store_calls = 0;
  int infinity_calls = 0;
  int extension_calls = 0;
  int remainder_calls = 0;

  uint16_t shifted_word() override { return shifted; }
  uint16_t flags_high_bits() override { return flags; }
  uint16_t store_status_after_init(uint16_t value) override {
    ++store_calls;
    return answers && store_calls >= answers_on_attempt ? stored_status : value;
  }
  uint16_t infinity_compare_status() override { ++infinity_calls; return infinity_status; }
  uint8_t fingerprint_byte() override { return fingerprint; }
  int16_t extension_integer() override { ++extension_calls; return extension; }
  uint16_t remainder_word() override { ++remainder_calls; return remainder; }
};

// A memory platform whose DOS is a FakeDos in a fresh temporary directory.
struct Machine {
  TempDir dir;
  FakeDos* dos = nullptr;
  MemoryPlatform host{make_dos()};
  Platform& platform() { return host.platform(); }
  std::string row(int r) const { return host.screen.cells().row_text(r); }

 private:
  std::unique_ptr<Dos> make_dos() {
    auto fake = std::make_unique<FakeDos>(dir.path());
    dos = fake.get();
    return fake;
  }
};

// 23:59:59 local time on 15 June 1992, the last second of a day, for clocks that
// are read across midnight.
inline time_t last_second_of_a_day() {
  tm local{};
  local.tm_year = 92;
  local.tm_mon = 5;
  local.tm_mday = 15;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 59;
  local.tm_isdst = -1;
  return mktime(&local);
}

}  // namespace qvr::test
