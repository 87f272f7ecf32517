/*
 * Reads string capabilities straight from compiled terminfo files. terminfo_directories builds the
 * search path from the environment. read_terminfo_strings tries the first-letter and hex-code
 * subfolders of each folder for the TERM name, and read_whole loads each candidate file.
 * parse_terminfo_entry walks the sections that the file's header describes, using the
 * bounds-checked Reader. Requested names are matched first against the fixed standard-string
 * positions, then against the names of the user-defined capabilities; a value found in the
 * standard section is kept over one of the same name in the extended part.
 */
#include "platform/terminal/terminfo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvr {

namespace {

// The standard string capabilities this system asks for, with their place in a
// compiled entry's string section (the order every terminfo compiler writes).
struct StandardString {
  const char* name;
  int index;
};
// Only the capabilities listed here are found in the standard section; any other name can still be
// found among the user-defined capabilities.
constexpr StandardString standard_strings[] = {
    {"smacs", 25}, {"rmacs", 38},  {"kbs", 55},   {"kdch1", 59}, {"kcud1", 61}, {"kf0", 65},   {"kf1", 66},
    {"kf10", 67},  {"kf2", 68},    {"kf3", 69},   {"kf4", 70},   {"kf5", 71},   {"kf6", 72},   {"kf7", 73},
    {"kf8", 74},   {"kf9", 75},    {"khome", 76}, {"kich1", 77}, {"kcub1", 79}, {"knp", 81},   {"kpp", 82},
    {"kcuf1", 83}, {"kcuu1", 87},  {"rmkx", 88},  {"smkx", 89},  {"acsc", 146}, {"kcbt", 148}, {"kend", 164},
    {"kent", 165}, {"kDC", 191},   {"kEND", 194}, {"kHOM", 199}, {"kIC", 200},  {"kLFT", 201}, {"kRIT", 210},
    {"kf11", 216},  {"kf12", 217}, {"kf13", 218}, {"kf14", 219}, {"kf15", 220}, {"kf16", 221},
    {"kf17", 222}, {"kf18", 223},  {"kf19", 224}, {"kf20", 225}, {"kf21", 226}, {"kf22", 227}, {"kf23", 228},
    {"kf24", 229}, {"kf25", 230},  {"kf26", 231}, {"kf27", 232}, {"kf28", 233}, {"kf29", 234}, {"kf30", 235},
    {"kf31", 236}, {"kf32", 237},  {"kf33", 238}, {"kf34", 239}, {"kf35", 240}, {"kf36", 241}, {"kf37", 242},
    {"kf38", 243}, {"kf39", 244},  {"kf40", 245}, {"kf41", 246}, {"kf42", 247}, {"kf43", 248}, {"kf44", 249},
    {"kf45", 250}, {"kf46", 251},  {"kf47", 252}, {"kf48", 253}, {"kf49", 254}, {"kf50", 255}, {"kf51", 256},
    {"kf52", 257}, {"kf53", 258},  {"kf54", 259}, {"kf55", 260}, {"kf56", 261}, {"kf57", 262}, {"kf58", 263},
    {"kf59", 264}, {"kf60", 265},  {"kf61", 266}, {"kf62", 267}, {"kf63", 268}};

// A linear search that gives -1 for a name not in the table; parse_terminfo_entry then skips that
// name in the standard section.
int standard_index(const char* name) {
  for (const StandardString& s : standard_strings)
    if (std::strcmp(s.name, name) == 0) return s.index;
  return -1;
}

// read_whole takes only files strictly smaller than this, that is below 65536 bytes.
constexpr size_t entry_limit = 1 << 16;  // an entry is at most 32 KB; anything larger is not one

// Little-endian reads, each checked against the entry's end.
struct Reader {
  const std::string& data;
  size_t at = 0;
  // Cleared by next_short or skip once a step passes the end, and never set again, so callers can
  // check it once after a run of steps.
  bool ok = true;
  // Reads a signed 16-bit value at pos without moving. Past the end it gives -1, which callers
  // treat as an absent capability; the bytes FE FF give -2, a cancelled one.
  int short_at(size_t pos) const {
    if (pos + 2 > data.size()) return -1;
    auto v = static_cast<int16_t>(static_cast<uint8_t>(data[pos]) | static_cast<uint8_t>(data[pos + 1]) << 8);
    return v;
  }
  int next_short() {
    int v = short_at(at);
    // at still advances, so a later skip cannot hide the failure.
    if (at + 2 > data.size()) ok = false;
    at += 2;
    return v;
  }
  void skip(size_t n) {
    at += n;
    if (at > data.size()) ok = false;
  }
  // Sections after the names and booleans start on an even offset, so at 25 becomes 26.
  void align() {
    if (at % 2 != 0) skip(1);
  }
};

// The NUL-terminated string at `offset` of the table that starts at `table` and
// holds `size` bytes; nothing for an absent (-1) or cancelled (-2) capability.
bool table_string(const std::string& data, size_t table, size_t size, int offset, std::string& out) {
  // On any false return `out` is left as it was, so a missing value stays empty.
  if (offset < 0 || static_cast<size_t>(offset) >= size || table + size > data.size()) return false;
  const char* start = data.data() + table + offset;
  // The NUL must lie inside the table; a string running past the table's end is refused.
  const void* end = std::memchr(start, '\0', size - static_cast<size_t>(offset));
  if (end == nullptr) return false;
  out.assign(start, static_cast<const char*>(end));
  return true;
}

bool read_whole(const std::string& path, std::string& out) {
  // No links followed at the last step would refuse ordinary links between entries
  // (xterm-color to xterm-16color...); a regular file, opened without blocking, is
  // what is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  // Directories, devices and FIFOs are refused. O_NONBLOCK keeps the open itself from waiting on a
  // FIFO that has no writer.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) < entry_limit;
  if (ok) {
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      // End of file or a read error ends the loop. The entry is trimmed to what was read, and
      // parsing decides whether that is enough.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out.resize(done);
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool parse_terminfo_entry(const std::string& entry, const std::vector<const char*>& names,
                          std::vector<std::string>& values) {
  // Reset first, so a false return, or a name the entry lacks, leaves empty strings.
  values.assign(names.size(), std::string());
  Reader r{entry};
  const int magic = r.next_short();
  int number_size;
  // The magic numbers are octal. The two formats differ only in the width of numbers, which sizes
  // the numbers sections here and in the extended part.
  if (magic == 0432) number_size = 2;         // the classic format
  else if (magic == 01036) number_size = 4;   // numbers of 32 bits
  else return false;
  const int names_size = r.next_short(), bool_count = r.next_short(), number_count = r.next_short();
  const int string_count = r.next_short(), table_size = r.next_short();
  // Negative counts would become huge sizes once cast, so they reject the entry.
  if (!r.ok || names_size < 0 || bool_count < 0 || number_count < 0 || string_count < 0 || table_size < 0) return false;
  // Layout after the 12-byte header: names, one byte per boolean, padding to even, numbers,
  // two-byte string offsets, then the string table.
  r.skip(static_cast<size_t>(names_size) + static_cast<size_t>(bool_count));
  r.align();
  r.skip(static_cast<size_t>(number_count) * number_size);
  const size_t offsets = r.at;
  r.skip(static_cast<size_t>(string_count) * 2);
  const size_t table = r.at;
  r.skip(static_cast<size_t>(table_size));
  // The whole standard part must fit in the entry before any value is taken.
  if (!r.ok) return false;

  for (size_t i = 0; i < names.size(); ++i) {
    const int index = standard_index(names[i]);
    // An index at or past the entry's string count means the entry has no slot for that
    // capability.
    if (index >= 0 && index < string_count)
      table_string(entry, table, static_cast<size_t>(table_size), r.short_at(offsets + 2 * static_cast<size_t>(index)),
                   values[i]);
  }

  // The user-defined capabilities that follow: counts, values, then their names.
  r.align();
  // The extended header is five shorts, 10 bytes; an entry that ends before it has no user-defined
  // capabilities.
  if (r.at + 10 > entry.size()) return true;  // none
  const int ext_bools = r.next_short(), ext_numbers = r.next_short(), ext_strings = r.next_short();
  r.next_short();  // the number of items in the table
  const int ext_table_size = r.next_short();
  // From here on, failures still return true, because the standard values already read remain
  // valid.
  if (!r.ok || ext_bools < 0 || ext_numbers < 0 || ext_strings < 0 || ext_table_size < 0) return true;
  r.skip(static_cast<size_t>(ext_bools));
  r.align();
  r.skip(static_cast<size_t>(ext_numbers) * number_size);
  const size_t ext_offsets = r.at;
  r.skip(static_cast<size_t>(ext_strings) * 2);
  const size_t name_offsets = r.at;
  r.skip(static_cast<size_t>(ext_bools + ext_numbers + ext_strings) * 2);
  const size_t ext_table = r.at;
  r.skip(static_cast<size_t>(ext_table_size));
  if (!r.ok) return true;
  // The names follow the values in the table, which lie one after another.
  size_t names_base = 0;
  // Name offsets count from the end of the string values, so the lengths of those values plus
  // their NULs are summed. For example, the values "ab" and "c" put the names at table offset 5.
  for (int k = 0; k < ext_strings; ++k) {
    std::string value;
    const int offset = r.short_at(ext_offsets + 2 * static_cast<size_t>(k));
    if (table_string(entry, ext_table, static_cast<size_t>(ext_table_size), offset, value))
      names_base += value.size() + 1;
  }
  for (int k = 0; k < ext_strings; ++k) {
    std::string name;
    // The names of the booleans and numbers come before the names of the strings.
    const int name_offset = r.short_at(name_offsets + 2 * static_cast<size_t>(ext_bools + ext_numbers + k));
    if (name_offset < 0 || names_base + static_cast<size_t>(name_offset) >= static_cast<size_t>(ext_table_size)) continue;
    if (!table_string(entry, ext_table, static_cast<size_t>(ext_table_size),
                      static_cast<int>(names_base) + name_offset, name))
      continue;
    for (size_t i = 0; i < names.size(); ++i) {
      // Only a value that is still empty is filled, so the standard section and the first matching
      // extended name win.
      if (name != names[i] || !values[i].empty()) continue;
      table_string(entry, ext_table, static_cast<size_t>(ext_table_size),
                   r.short_at(ext_offsets + 2 * static_cast<size_t>(k)), values[i]);
    }
  }
  return true;
}

std::vector<std::string> terminfo_directories() {
  std::vector<std::string> dirs;
  const std::vector<std::string> system = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};
  if (const char* t = std::getenv("TERMINFO"); t != nullptr && *t != '\0') dirs.emplace_back(t);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') dirs.push_back(std::string(home) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS"); list != nullptr && *list != '\0') {
    std::string all = list;
    size_t start = 0;
    // The test is <= so that a trailing colon yields one more empty element: "a::b:" gives a, the
    // system folders, b, and the system folders.
    while (start <= all.size()) {
      size_t end = all.find(':', start);
      if (end == std::string::npos) end = all.size();
      std::string dir = all.substr(start, end - start);
      if (dir.empty()) dirs.insert(dirs.end(), system.begin(), system.end());
      else dirs.push_back(dir);
      start = end + 1;
    }
  }
  // These are appended even when TERMINFO_DIRS already listed them, so the same folder may be
  // tried twice.
  dirs.insert(dirs.end(), system.begin(), system.end());
  return dirs;
}

std::vector<std::string> read_terminfo_strings(const std::string& term, const std::vector<std::string>& directories,
                                               const std::vector<const char*>& names) {
  std::vector<std::string> values(names.size());
  // The name becomes a path component, so a name that could climb out of a folder, or name a
  // folder, is refused.
  if (term.empty() || term[0] == '.' || term.find('/') != std::string::npos) return values;
  char hex[3];
  // Entries sit under a subfolder named by the first character or by its two-digit hex code; for
  // "xterm" these are "x" and then "78".
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(term[0]));
  for (const std::string& dir : directories) {
    for (const std::string& sub : {std::string(1, term[0]), std::string(hex)}) {
      std::string entry;
      // A file that exists but does not parse does not end the search; the next candidate is
      // tried.
      if (read_whole(dir + "/" + sub + "/" + term, entry) && parse_terminfo_entry(entry, names, values)) return values;
    }
  }
  return values;
}

std::vector<std::string> read_terminfo_strings(int, const std::vector<const char*>& names) {
  const char* term = std::getenv("TERM");
  // An unset TERM gives one empty value per name, the same result as when no entry is found.
  if (term == nullptr) return std::vector<std::string>(names.size());
  return read_terminfo_strings(term, terminfo_directories(), names);
}

}  // namespace qvr
