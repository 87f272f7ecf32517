#include "cpinstal/cpinstal.hpp"

namespace qvr {

const Message& installation_message() {
  static const Message message = {
      box_top(21, " HARD DISK INSTALLATION ", 22),
      box_blank(),
      box_line(2, "The installation of these programs on a hard disk requires 1 MB"),
      box_line(2, "of disk space. It has been determined that you have enough space."),
      box_line(2, "A batch file named QVR will be created in the root directory."),
      box_line(2, "You may change the following drive and directory to contain the"),
      box_line(2, "program files."),
      box_blank(),
      box_blank(),
      box_line(10, "Press ENTER to continue hard disk installation,"),
      box_line(10, "Press ESC to return to menu."),
      box_blank(),
      box_bottom(),
  };
  return message;
}

const Message& wrong_directory_message() {
  static const Message message = {
      box_top(19, " HARD DISK INSTALLATION ERROR ", 18),
      box_blank(),
      box_line(2, "Install will only install from floppy drive A: or B:.   Exit the"),
      box_line(2, "program and run QVR from a floppy disk."),
      box_blank(),
      box_blank(),
      box_line(18, "Press any key to return to menu:"),
      box_blank(),
      box_bottom(),
  };
  return message;
}

const Message& no_room_message() {
  static const Message message = {
      box_top(19, " HARD DISK INSTALLATION ERROR ", 18),
      box_blank(),
      box_line(2, "The installation of these programs  on a hard disk requires 1 MB"),
      box_line(2, "of disk space.  There is not enough room on your disk."),
      box_blank(),
      box_blank(),
      box_line(18, "Press any key to return to menu:"),
      box_blank(),
      box_bottom(),
  };
  return message;
}

const Message& completion_message() {
  static const Message message = {
      box_top(22, " HARD DISK INSTALLATION ", 21),
      box_blank(),
      box_line(22, "Installation is complete"),
      box_blank(),
      box_line(18, "Press any key to return to menu:"),
      box_blank(),
      box_bottom(),
  };
  return message;
}

int check_drive_space(Dos& dos, int drive) {
  if (drive <= 2) return 0;  // no drive, A: and B: are never asked
  auto free_bytes = dos.free_space(drive);
  // Formed and compared in 64 bits: today's disks have far more than 2 GiB free.
  return free_bytes && *free_bytes >= required_free_bytes ? 1 : 0;
}

bool is_install_directory(const std::string& dos_directory) {
  if (dos_directory.size() != 6) return false;
  std::string upper = dos_directory;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper == "A:\\QVR" || upper == "B:\\QVR";
}

std::string preset_target_path(const std::array<bool, 26>& drive_ok) {
  char drive = 'C';
  if (!drive_ok[2]) {
    for (size_t i = 0; i < drive_ok.size(); ++i) {
      if (drive_ok[i]) {
        drive = static_cast<char>('A' + i);
        break;
      }
    }
  }
  return std::string(1, drive) + ":\\QVR";
}

PathEditor::PathEditor(const std::array<bool, 26>& drive_ok, std::string preset)
    : target_path(std::move(preset)), drive_ok_(drive_ok) {
  int drive_count = 0;
  for (bool ok : drive_ok_) drive_count += ok;
  cursor_home = drive_count >= 2 ? 0 : 3;
  cursor = cursor_home;
}

void PathEditor::delete_at(int position) {
  if (position < static_cast<int>(target_path.size())) target_path.erase(static_cast<size_t>(position), 1);
}

int PathEditor::handle(uint16_t key) {
  const int length = static_cast<int>(target_path.size());
  switch (key) {
    case keys::code(keys::enter): return 1;
    case keys::code(keys::esc): return 0;
    case keys::home: cursor = cursor_home; return -1;
    case keys::end: cursor = std::min(length, last_position); return -1;
    case keys::left: cursor = cursor <= 3 ? cursor_home : cursor - 1; return -1;
    case keys::right:
      if (cursor < 3) cursor = 3;
      else if (cursor < length && cursor < last_position) ++cursor;
      return -1;
    case keys::code(keys::backspace):
      if (cursor > 3) delete_at(--cursor);
      return -1;
    case keys::del:
      if (cursor != 0) delete_at(cursor);
      return -1;
    default:
      break;
  }
  if (key > 0x80) return -1;  // keys without an ASCII code
  char c = static_cast<char>(key);
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  bool letter = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
  if (cursor == 0) {
    if (letter && drive_ok_[static_cast<size_t>(c - 'A')]) {
      target_path[0] = c;
      cursor = 3;
    }
  } else if (letter || digit) {
    if (cursor < length) target_path[static_cast<size_t>(cursor)] = c;
    else target_path += c;
    if (cursor < last_position) ++cursor;
  }
  return -1;
}

std::string batch_file_text(const std::string& target_path) {
  char drive = target_path.empty() ? 'C' : target_path[0];
  std::string text;
  text += "@";
  text += drive;
  text += ":\r\n";
  text += "@cd " + target_path + "\r\n";
  text += "@vidprobe\r\n";
  text += "@if errorlevel 1 msherc > NUL\r\n";
  text += "@qvrmenu\r\n";
  text += "@cd \\";
  return text;
}

namespace {
int edit_target_path(Platform& p, PathEditor& editor) {
  for (;;) {
    p.screen.set_cursor(13, 36);
    p.screen.write(editor.target_path + std::string(14, ' '));
    p.screen.set_cursor(13, 36 + editor.cursor);
    if (p.keyboard.closed()) return 0;  // input has ended: leave as Esc does
    int result = editor.handle(read_key(p));
    if (result >= 0) return result;
  }
}
}  // namespace

int cpinstal_main(Platform& p, std::FILE* errors) {
  install_dos_traps(p);
  for (const std::string& problem : p.dos.drive_problems())
    std::fprintf(errors, "cpinstal: %s\n", escape_for_message(problem).c_str());
  std::fflush(errors);

  std::array<bool, 26> drive_ok{};
  int drive_count = 0;
  for (int drive = 1; drive <= 26; ++drive) {
    drive_ok[static_cast<size_t>(drive - 1)] = check_drive_space(p.dos, drive) == 1;
    drive_count += drive_ok[static_cast<size_t>(drive - 1)];
  }
  if (drive_count == 0) {
    show_message_and_wait_then_clear(p, no_room_message());
    return cpinstal_no_room;
  }
  if (!is_install_directory(p.dos.current_dos_directory())) {
    show_message_and_wait_then_clear(p, wrong_directory_message());
    return cpinstal_wrong_directory;
  }

  show_message_screen(p, installation_message());
  PathEditor editor(drive_ok, preset_target_path(drive_ok));
  if (edit_target_path(p, editor) == 0) return cpinstal_done;

  const std::string& target = editor.target_path;
  std::string batch_name = std::string(1, target[0]) + ":\\QVR.BAT";
  p.screen.clear();
  p.screen.printf("Creating %s\n", batch_name.c_str());
  bool batch_written = p.dos.create_file(batch_name, batch_file_text(target));
  p.screen.printf("Creating %s and copying files\n", target.c_str());
  if (!batch_written) p.screen.printf("Cannot create %s\n", batch_name.c_str());
  int copy_status = 1;
  if (p.dos.foreign_link_on_way(target)) {
    // Another user's link would take the files wherever it points: nothing is copied.
    p.screen.printf("%s: a symbolic link that another user owns (never followed)\n", target.c_str());
  } else {
    p.dos.create_directory(target);
    copy_status = p.dos.run_command("copy *.* " + target, p.screen);
  }
  if (!batch_written || copy_status != 0) {
    // Never the completion screen for an installation that did not happen: the lines
    // that name what failed stay on the screen until a key is pressed.
    p.screen.printf("\nThe installation is not complete.\n");
    p.screen.printf("Press any key to return to menu:");
    read_key_and_discard_rest(p);
    p.screen.clear();
    return cpinstal_incomplete;
  }
  show_message_and_wait_then_clear(p, completion_message());
  return cpinstal_done;
}

}  // namespace qvr
