#pragma once
// The graphics adapter: the highest mode (640 x 480, 16 colours, 80 x 30 cells of
// 8 x 16), filled polygons, character-cell text and registered fonts, on an indexed
// canvas that a display shows (a window, or nothing at all under test).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/graphics/canvas.hpp"
#include "platform/graphics/fon_fonts.hpp"
#include "platform/terminal/keyboard.hpp"
#include "platform/graphics/psf_font.hpp"

namespace qvr {

// Where a graphics mode is shown, and where its keys come from.
class Display {
 public:
  virtual ~Display() = default;
  // Shows the highest mode under `title`: its size, or nothing when there is no
  // display to show it on.
  virtual std::optional<std::pair<int, int>> open(const std::string& title) = 0;
  virtual void present(const Canvas& canvas) = 0;
  virtual void close() = 0;
  virtual Keyboard& keyboard() = 0;
};

// A display for tests: offers any size or refuses, counts the calls, takes keys from a script.
class HeadlessDisplay : public Display {
 public:
  explicit HeadlessDisplay(int width = 640, int height = 480, bool refuse = false)
      : width_(width), height_(height), refuse_(refuse) {}
  std::optional<std::pair<int, int>> open(const std::string& title) override;
  void present(const Canvas&) override { ++presents; }
  void close() override { ++closes; }
  Keyboard& keyboard() override { return keys; }

  ScriptedKeyboard keys;
  std::string title;
  int opens = 0, presents = 0, closes = 0;

 private:
  int width_, height_;
  bool refuse_;
};

class Graphics {
 public:
  static constexpr int cell_width = CharacterFont::width;
  static constexpr int cell_height = CharacterFont::height;

  explicit Graphics(Display& display, std::string character_font = character_font_path());

  // Sets the highest graphics mode. Fails, leaving the text mode, when there is no
  // display or the character font cannot be read.
  bool set_highest_mode(const std::string& title);
  bool in_graphics_mode() const { return active_; }
  int width() const { return canvas_.width(); }
  int height() const { return canvas_.height(); }
  // Puts the start-up mode back: the window closes.
  void restore_mode();

  void set_text_direction(int dx, int dy);
  void set_colour(uint8_t colour);
  void fill_polygon(std::span<const Point> vertices);

  int register_fonts(const std::string& directory, const std::string& pattern);
  bool select_font(std::string_view options);
  void move_to(int x, int y);
  void draw_text(std::string_view text);

  // Character-cell text in the character font, foreground pixels only.
  void set_text_colour(uint8_t colour) { text_colour_ = colour; }
  void set_text_position(int row, int col);
  void write_text(std::string_view cp437);

  // Shows the canvas if it changed since it was last shown.
  void present();
  // Keys while the mode is set: the display's, with the canvas shown before each wait.
  Keyboard& keyboard() { return keyboard_; }

  Canvas& canvas() { return canvas_; }
  const FontRegistry& fonts() const { return fonts_; }
  // Every call, as text, for tests: "colour 1", "polygon (50,10) (60,10) (30,300)", ...
  bool record = false;
  std::vector<std::string> calls;

 private:
  class PresentingKeyboard : public Keyboard {
   public:
    explicit PresentingKeyboard(Graphics& g) : g_(g) {}
    uint16_t read() override {
      g_.present();
      return g_.display_.keyboard().read();
    }
    bool key_waiting() override {
      g_.present();
      return g_.display_.keyboard().key_waiting();
    }
    bool closed() const override { return g_.display_.keyboard().closed(); }
    void note_waiting() override { g_.display_.keyboard().note_waiting(); }
    void discard_noted() override { g_.display_.keyboard().discard_noted(); }

   private:
    Graphics& g_;
  };

  void note(std::string call) {
    if (record) calls.push_back(std::move(call));
  }

  Display& display_;
  std::string character_font_path_;
  CharacterFont character_font_;
  FontRegistry fonts_;
  Canvas canvas_;
  PresentingKeyboard keyboard_{*this};
  bool active_ = false;
  uint8_t colour_ = 15;
  uint8_t text_colour_ = 15;
  int x_ = 0, y_ = 0;
  int row_ = 1, col_ = 1;
};

}  // namespace qvr
