#include "kernel/console.hpp"

namespace qvr {

uint16_t critical_error_code = 0;

char option_letter(const std::string& argument) {
  char option = argument.empty() ? '\0' : argument[0];
  if (option >= 'a' && option <= 'z') option = static_cast<char>(option - 'a' + 'A');
  return option;
}

namespace {
constexpr char top_left = '\xC9', top_right = '\xBB', bottom_left = '\xC8', bottom_right = '\xBC';
constexpr char horizontal = '\xCD', vertical = '\xBA';
constexpr int inner_width = 67;
}  // namespace

std::string box_top(int lead, std::string_view title, int trail) {
  std::string line(1, top_left);
  line.append(static_cast<size_t>(lead), horizontal);
  line += title;
  line.append(static_cast<size_t>(trail), horizontal);
  line += top_right;
  return line;
}

std::string box_line(int lead, std::string_view text) {
  std::string inner(static_cast<size_t>(lead), ' ');
  inner += text;
  inner.resize(inner_width, ' ');
  return std::string(1, vertical) + inner + vertical;
}

std::string box_blank() { return box_line(0, ""); }

std::string box_bottom() {
  return std::string(1, bottom_left) + std::string(inner_width, horizontal) + bottom_right;
}

void print_message_lines(Platform& p, const Message& message) {
  for (const auto& text : message) {
    p.screen.write("\n       ");
    p.screen.write(text);
  }
}

void show_message_screen(Platform& p, const Message& message) {
  p.screen.clear();
  p.screen.set_cursor(1, 1);
  p.screen.write("\n\n\n\n");
  print_message_lines(p, message);
}

uint16_t read_key(Platform& p) {
  uint16_t word = p.keyboard.read();
  return keys::code(word);
}

void read_key_and_discard_rest(Platform& p) {
  // What waits when the prompt appears is discarded, and no more: an endless input
  // (yes | cplog) must not keep the prompt going.
  p.keyboard.note_waiting();
  read_key(p);
  p.keyboard.discard_noted();
}

void show_message_and_wait(Platform& p, const Message& message) {
  show_message_screen(p, message);
  read_key_and_discard_rest(p);
}

void show_message_and_wait_then_clear(Platform& p, const Message& message) {
  show_message_and_wait(p, message);
  p.screen.clear();
}

void install_dos_traps(Platform& p) {
  p.dos.trap_ctrl_break();
  p.dos.set_critical_error_handler([](uint8_t kind, uint8_t code) {
    // Disk errors only (bit 7 clear); the failing call is answered with Fail.
    if ((kind & 0x80) == 0) critical_error_code = static_cast<uint16_t>(0xFF00 | code);
  });
  // Ctrl-C, a key once trapped, still ends a wait for a lock and the built-in copy,
  // as it ended a command processor's work. Keys typed meanwhile are taken, a bounded
  // number at each look, so that endless input never holds the work up.
  Keyboard& keyboard = p.keyboard;
  p.dos.set_interrupt_check([&keyboard] {
    for (int taken = 0; taken < 64 && !keyboard.closed() && keyboard.key_waiting(); ++taken)
      if ((keyboard.read() & 0xFF) == 0x03) return true;
    return false;
  });
}

}  // namespace qvr
