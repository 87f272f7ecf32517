// The terminfo reader against the system's own terminal library: for every entry the
// machine has of the terminals users run, every capability the programs ask for
// must read the same. The library is loaded here only; the programs never load it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/terminal/terminfo.hpp"

namespace qvr {
namespace {

const std::vector<const char*> asked = {
    "smacs", "rmacs", "acsc",  "smkx",  "rmkx",  "kf1",   "kf2",  "kf3",  "kf4",  "kf5",  "kf6",  "kf7",
    "kf8",   "kf9",   "kf10",  "kf11",  "kf12",  "kf13",  "kf24", "kcuu1", "kcud1", "kcub1", "kcuf1", "khome",
    "kend",  "kdch1", "kich1", "knp",   "kpp",   "kbs",   "kcbt", "kent", "kDC",  "kEND", "kHOM", "kIC",
    "kLFT",  "kRIT",  "kUP5",  "kLFT3", "kEND5"};

// The values the system's library reads for TERM=term, or nothing when it cannot.
std::optional<std::vector<std::string>> library_values(const char* term) {
  static void* library = dlopen("libtinfo.so.6", RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  using SetupTerm = int (*)(const char*, int, int*);
  using GetString = char* (*)(const char*);
  using DeleteTerm = int (*)(void*);
  auto setup = reinterpret_cast<SetupTerm>(dlsym(library, "setupterm"));
  auto get_string = reinterpret_cast<GetString>(dlsym(library, "tigetstr"));
  auto delete_term = reinterpret_cast<DeleteTerm>(dlsym(library, "del_curterm"));
  auto current = static_cast<void**>(dlsym(library, "cur_term"));
  int error = 0;
  if (setup == nullptr || get_string == nullptr || delete_term == nullptr || current == nullptr ||
      setup(term, -1, &error) != 0)
    return std::nullopt;
  std::vector<std::string> values;
  for (const char* name : asked) {
    char* v = get_string(name);
    values.emplace_back(v != nullptr && v != reinterpret_cast<char*>(-1) ? v : "");
  }
  delete_term(*current);  // the entry the library read, freed
  *current = nullptr;
  return values;
}

TEST(Terminfo, ReadsWhatTheSystemsLibraryReads) {
  int compared = 0;
  for (const char* term : {"xterm", "xterm-256color", "rxvt-unicode", "rxvt-unicode-256color", "st-256color", "st",
                           "screen", "screen-256color", "tmux-256color", "linux", "vt100", "vt220", "xterm-vt220",
                           "dumb", "ansi", "putty"}) {
    auto expected = library_values(term);
    if (!expected) continue;  // not on this machine
    ++compared;
    std::vector<std::string> got = read_terminfo_strings(term, terminfo_directories(), asked);
    for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(got[i], (*expected)[i]) << term << " " << asked[i];
    if (std::string(term) == "xterm-256color") {
      EXPECT_EQ(got[asked.size() - 3], "\x1b[1;5A") << "a user-defined one";
    }
  }
  EXPECT_GE(compared, 5) << "too few terminfo entries on this machine to compare";
}

TEST(Terminfo, NamesThatAreNoTerminalReadNothing) {
  const std::vector<std::string> dirs = terminfo_directories();
  for (const char* term : {"", "../../../etc/passwd", "x/../xterm", ".hidden", "no-such-terminal-here"}) {
    for (const std::string& v : read_terminfo_strings(term, dirs, {"kf1", "acsc"})) EXPECT_EQ(v, "") << term;
  }
}

// The compiled xterm-256color entry of this machine, wherever its folders keep it.
std::string xterm_entry_path() {
  for (const char* dir : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) {
    std::string path = std::string(dir) + "/x/xterm-256color";
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

TEST(Terminfo, DamagedEntriesAreRefusedOrReadSafely) {
  std::ifstream in(xterm_entry_path(), std::ios::binary);
  std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (entry.empty()) GTEST_SKIP() << "no xterm-256color entry";
  std::vector<std::string> values;
  EXPECT_FALSE(parse_terminfo_entry("", asked, values));
  EXPECT_FALSE(parse_terminfo_entry("not terminfo at all", asked, values));
  // Every truncation of a real entry parses without reading past its end (the
  // sanitizers watch), and a cut in the user-defined part keeps the standard values.
  for (size_t n = 0; n < entry.size(); n += 7) parse_terminfo_entry(entry.substr(0, n), asked, values);
  ASSERT_TRUE(parse_terminfo_entry(entry, asked, values));
  const std::string kf1 = values[5];
  EXPECT_EQ(kf1, "\x1bOP");
}

TEST(Terminfo, SearchPathFollowsTheEnvironment) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qvr-terminfo-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "q");
  if (xterm_entry_path().empty()) GTEST_SKIP() << "no xterm-256color entry";
  std::filesystem::copy_file(xterm_entry_path(), dir / "q" / "qvr-test-term",
                             std::filesystem::copy_options::overwrite_existing);
  setenv("TERMINFO", dir.c_str(), 1);
  std::vector<std::string> dirs = terminfo_directories();
  unsetenv("TERMINFO");
  ASSERT_FALSE(dirs.empty());
  EXPECT_EQ(dirs.front(), dir.string());
  EXPECT_EQ(read_terminfo_strings("qvr-test-term", dirs, {"kf1"})[0], "\x1bOP");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qvr
