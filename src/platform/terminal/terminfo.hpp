#pragma once
// String capabilities from the terminal's terminfo entry, read from the compiled
// entry itself (no terminal library is loaded, so the programs link statically).
#include <string>
#include <vector>

namespace qvr {

// The values of the string capabilities `names` (such as "kf1", "smacs") for the
// terminal that TERM names, empty where the entry has none; all empty when there is
// no entry to read. `fd` is the terminal's descriptor (kept for callers; the entry
// depends on TERM alone).
std::vector<std::string> read_terminfo_strings(int fd, const std::vector<const char*>& names);

// The same for terminal `term`, its entry looked up in `directories` in order (the
// search path the environment gives, see terminfo_directories). A name with a slash,
// or one that is empty or starts with a dot, is no terminal name: nothing is read.
std::vector<std::string> read_terminfo_strings(const std::string& term, const std::vector<std::string>& directories,
                                               const std::vector<const char*>& names);

// Where entries are looked for, as the terminal library does: $TERMINFO, then
// ~/.terminfo, then each folder of $TERMINFO_DIRS (an empty element stands for the
// system folders), then the system folders /etc/terminfo, /lib/terminfo and
// /usr/share/terminfo.
std::vector<std::string> terminfo_directories();

// Parses one compiled entry (legacy 16-bit or extended-number format, with its
// user-defined capabilities). Values of `names` it does not hold stay empty. False
// when `entry` is not a compiled terminfo entry.
bool parse_terminfo_entry(const std::string& entry, const std::vector<const char*>& names,
                          std::vector<std::string>& values);

}  // namespace qvr
