#include "cpmenu/title_screen.hpp"

#include <cmath>

namespace qvr {

std::array<std::array<Point, 3>, 13> logo_strokes;

namespace {
// The wave's stored constants: close to, but not exactly, 2 pi and pi.
constexpr double two_pi_stored = 6.283192;
constexpr double pi_stored = 3.141596;

constexpr uint8_t colour_blue = 1, colour_black = 0, colour_bright_white = 15;

int16_t scaled(int32_t design, int16_t size, int32_t divisor) {
  return static_cast<int16_t>(design * size / divisor);
}

Point P1(int i) { return logo_strokes[static_cast<size_t>(i)][0]; }
Point P2(int i) { return logo_strokes[static_cast<size_t>(i)][1]; }
Point P3(int i) { return logo_strokes[static_cast<size_t>(i)][2]; }

void quad(Graphics& g, Point a, Point b, Point c, Point d) {
  const Point vertices[] = {a, b, c, d};
  g.fill_polygon(vertices);
}
}  // namespace

LogoMetrics logo_metrics(int16_t w, int16_t h) {
  return {scaled(50, w, 639), scaled(10, h, 479), scaled(100, h, 479), scaled(120, h, 479),
          scaled(180, h, 479), scaled(300, h, 479), scaled(6, h, 479)};
}

double wave_phase(int16_t x, const LogoMetrics& m) {
  int16_t span = static_cast<int16_t>(25 * m.s);
  return static_cast<double>(x - m.left) / static_cast<double>(span) * two_pi_stored + pi_stored;
}

int16_t wave_offset(int16_t x, const LogoMetrics& m) {
  return static_cast<int16_t>(std::trunc(m.amp * std::sin(wave_phase(x, m))));
}

void draw_title_screen(Graphics& g, int16_t screen_width, int16_t screen_height) {
  const LogoMetrics m = logo_metrics(screen_width, screen_height);
  const int left = m.left, s = m.s;

  g.set_colour(colour_blue);
  for (int i = 0; i < 13; ++i) {
    logo_strokes[static_cast<size_t>(i)] = {Point{left + 2 * i * s, s}, Point{left + (2 * i + 1) * s, s},
                                            Point{left + 2 * (i - 1) * s, m.y300}};
    g.fill_polygon(logo_strokes[static_cast<size_t>(i)]);
  }

  g.set_colour(colour_black);
  const int e1 = wave_offset(static_cast<int16_t>(P2(1).x), m);
  const int e2 = wave_offset(static_cast<int16_t>(P3(0).x), m);

  for (int k : {0, 11}) {  // the left end pair, then the right end pair
    quad(g, P1(k), P2(k + 1), {P2(k + 1).x, m.y120 + e1}, {P3(k).x - 1, m.y120 + e2});
    quad(g, {P3(k).x - 1, m.y300 + 1}, {P1(k + 1).x, m.y300}, {P1(k + 1).x, m.y180 + e1},
         {P3(k).x - 1, m.y180 + e2});
  }
  // The middle bar: its upper cut, then its lower cut (both upper corners use e2).
  quad(g, {P2(5).x + 1, s}, {P2(5).x, m.y120 + e1}, {P2(6).x, m.y120 + e2}, {P2(6).x, s});
  quad(g, {P3(6).x - 1, m.y300 + 1}, {P3(7).x - 1, m.y300}, {P3(7).x, m.y180 + e2}, {P3(6).x, m.y180 + e2});

  // The wavy gap: here the truncation follows the addition of y120.
  for (int j = 2; j <= 10; ++j) {
    int xa = P2(j - 1).x, xb = P2(j).x;
    int v = static_cast<int>(std::trunc(m.y120 + m.amp * std::sin(wave_phase(static_cast<int16_t>(xb), m))));
    quad(g, {xa, m.y100}, {xb, m.y100}, {xb, v}, {xa, v});
  }

  int x = 20, y = 250;
  if (screen_height >= 400) {
    x = 40;
    y = 320;
  }
  g.set_colour(colour_bright_white);
  g.select_font("b t'HELV' h28");
  g.move_to(x, y);
  g.draw_text("QUORVANDEL");
  g.move_to(x, y + 30);
  g.draw_text("VESTRALONIC");
  g.select_font("b t'HELV' h10");
  g.move_to(x, y + 60);
  g.draw_text("R   E   N   D   O   M   A   T   I   C          I   N   C");
}

}  // namespace qvr
