#include "platform/dos/drives.hpp"

#include "platform/dos/guarded_files.hpp"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

namespace qvr {

namespace {
std::string real_directory(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return "";
  struct stat st {};
  if (stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return resolved;
}
}  // namespace

DriveTable parse_dosdrives(const char* value, const char* home, std::vector<std::string>& problems) {
  DriveTable drives;
  std::array<bool, 26> set{};
  std::string text = value ? value : "";
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    // The entry is told back as it is, its control characters escaped: an ESC in the
    // environment must not act on the terminal the message is shown on.
    const std::string shown = escape_for_message(entry);
    char letter = entry[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (entry.size() < 3 || letter < 'A' || letter > 'Z' || entry[1] != '=') {
      problems.push_back("DOSDRIVES entry \"" + shown + "\" is not of the form X=/path: ignored");
      continue;
    }
    int index = letter - 'A';
    set[static_cast<size_t>(index)] = true;
    std::string path = entry.substr(2);
    if (path[0] != '/') {
      problems.push_back("DOSDRIVES entry \"" + shown + "\" names a relative path: drive " + letter + ": is absent");
      continue;
    }
    std::string root = real_directory(path);
    if (root.empty()) {
      problems.push_back("DOSDRIVES entry \"" + shown + "\" names no directory: drive " + letter + ": is absent");
      continue;
    }
    drives[static_cast<size_t>(index)] = root;
  }
  if (!set['C' - 'A'] && home && *home) {
    std::string root = real_directory(home);
    if (!root.empty()) drives['C' - 'A'] = root;
  }
  return drives;
}

std::string dos_path_of(const DriveTable& drives, const std::string& host_directory) {
  std::string directory = real_directory(host_directory);
  if (directory.empty()) return "";
  int best = -1;
  size_t best_length = 0;
  for (int i = 0; i < 26; ++i) {
    const auto& root = drives[static_cast<size_t>(i)];
    if (!root) continue;
    bool inside = directory == *root || *root == "/" ||
                  (directory.compare(0, root->size(), *root) == 0 && directory[root->size()] == '/');
    if (inside && (best < 0 || root->size() > best_length)) {
      best = i;
      best_length = root->size();
    }
  }
  if (best < 0) return "";
  std::string rest = directory.substr(std::min(best_length, directory.size()));
  if (*drives[static_cast<size_t>(best)] == "/") rest = directory.substr(1);
  if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  std::string dos(1, static_cast<char>('A' + best));
  dos += ":\\";
  for (char c : rest) {
    if (c == '/') dos += '\\';
    else if (c >= 'a' && c <= 'z') dos += static_cast<char>(c - 'a' + 'A');
    else dos += c;
  }
  return dos;
}

std::string host_path_of(const DriveTable& drives, const std::string& dos_path) {
  if (dos_path.size() < 2 || dos_path[1] != ':') return "";
  char letter = dos_path[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z' || !drives[static_cast<size_t>(letter - 'A')]) return "";
  std::string host = *drives[static_cast<size_t>(letter - 'A')];
  std::string rest = dos_path.substr(2);
  while (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
  if (rest.empty()) return host;
  if (host != "/") host += '/';
  for (char c : rest) host += c == '\\' ? '/' : c;
  return host;
}

}  // namespace qvr
