#include "platform/graphics/sdl_display.hpp"

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/terminal/cp437.hpp"
#include "platform/terminal/key_decoder.hpp"

namespace qvr {

namespace {
std::function<int()> lost_display_end;

// Xlib calls this when the connection to the X server breaks, and ends the program
// itself if it returns; the program ends here instead, with a status of its choosing.
int display_lost(::Display*) {
  int status = lost_display_end ? lost_display_end() : 1;
  std::_Exit(status);
}

// SDL wakes its event wait with a message sent to the window over a second connection,
// which the server may read after the first has destroyed the window: the message then
// fails with BadWindow, harmlessly, but Xlib's default handler (reached through SDL's)
// would end the program with status 1 at its next reading of that connection, as the
// window closes. Only that error is let pass; every other goes to the handler before.
XErrorHandler earlier_error_handler = nullptr;
int x_error(::Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return earlier_error_handler ? earlier_error_handler(display, error) : 0;
}
}  // namespace

void SdlDisplay::on_display_lost(std::function<int()> end) { lost_display_end = std::move(end); }

struct SdlDisplay::State {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int width = 640, height = 480;
  std::vector<uint32_t> argb;
};

SdlDisplay::SdlDisplay() : state_(std::make_unique<State>()) {}
SdlDisplay::~SdlDisplay() { close(); }

std::optional<std::pair<int, int>> SdlDisplay::open(const std::string& title) {
  if (state_->window) return std::make_pair(state_->width, state_->height);
  // A display is an X11 or Wayland one. Without either there is no window to open,
  // and SDL is not asked: its fallbacks would open a window nobody can see.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool has_x11 = x11 && *x11, has_wayland = wayland && *wayland;
  if (!has_x11 && !has_wayland) return std::nullopt;
  if (!has_wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");  // no probing of an absent Wayland
  if (!has_x11) SDL_SetHint(SDL_HINT_VIDEODRIVER, "wayland");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  // The window's framebuffer is plain X11 or Wayland memory, without a GL driver behind it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // SIGINT and SIGTERM end the program as they end the others (SDL would turn them
  // into a window close, which chooses Exit: a kill reported as the user's choice).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The handler is in force before SDL connects, so a server that dies while SDL is
  // still starting ends the program the same way; it is set again below in case SDL
  // put its own in place while connecting.
  if (has_x11) XSetIOErrorHandler(display_lost);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::nullopt;
  const char* driver = SDL_GetCurrentVideoDriver();
  std::string name = driver ? driver : "";
  if (name != "x11" && name != "wayland") {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return std::nullopt;
  }
  // Set after SDL has opened its connection, so that this handler is the one in force.
  if (name == "x11") {
    XSetIOErrorHandler(display_lost);
    XErrorHandler earlier = XSetErrorHandler(x_error);
    if (earlier != x_error) earlier_error_handler = earlier;
  }
  int scale = 1;
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
    // The largest whole factor that leaves room for the desktop's panels and borders.
    int fit = std::min(desktop.w / state_->width, (desktop.h - 80) / state_->height);
    scale = std::max(1, fit);
  }
  state_->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    state_->width * scale, state_->height * scale, SDL_WINDOW_SHOWN);
  // A 640 x 480 image scaled by a whole factor needs no GPU: the software renderer
  // starts faster and takes a fraction of the memory of a GL driver.
  if (state_->window) state_->renderer = SDL_CreateRenderer(state_->window, -1, SDL_RENDERER_SOFTWARE);
  if (state_->window && !state_->renderer) state_->renderer = SDL_CreateRenderer(state_->window, -1, 0);
  if (state_->renderer)
    state_->texture = SDL_CreateTexture(state_->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        state_->width, state_->height);
  if (!state_->texture) {
    close();
    return std::nullopt;
  }
  SDL_StartTextInput();
  return std::make_pair(state_->width, state_->height);
}

void SdlDisplay::present(const Canvas& canvas) {
  last_canvas_ = &canvas;
  if (!state_->texture) return;
  state_->argb.resize(static_cast<size_t>(canvas.width()) * canvas.height());
  const auto& pixels = canvas.pixels();
  for (size_t i = 0; i < pixels.size(); ++i) {
    const Rgb& c = vga_palette[pixels[i] & 0x0F];
    state_->argb[i] = 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
  }
  SDL_UpdateTexture(state_->texture, nullptr, state_->argb.data(), canvas.width() * 4);
  SDL_RenderClear(state_->renderer);
  SDL_RenderCopy(state_->renderer, state_->texture, nullptr, nullptr);
  SDL_RenderPresent(state_->renderer);
}

void SdlDisplay::close() {
  if (state_->texture) SDL_DestroyTexture(state_->texture);
  if (state_->renderer) SDL_DestroyRenderer(state_->renderer);
  if (state_->window) {
    SDL_StopTextInput();
    SDL_DestroyWindow(state_->window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
  }
  state_->texture = nullptr;
  state_->renderer = nullptr;
  state_->window = nullptr;
  last_canvas_ = nullptr;
}

uint16_t SdlDisplay::key_word(int sym, int mod) {
  bool shift = mod & KMOD_SHIFT, ctrl = mod & KMOD_CTRL, alt = mod & KMOD_ALT, numlock = mod & KMOD_NUM;
  if (sym >= SDLK_F1 && sym <= SDLK_F10) {
    int n = sym - SDLK_F1 + 1;
    int base = alt ? 0x68 : ctrl ? 0x5E : shift ? 0x54 : 0x3B;
    return keys::function_key(n, base);
  }
  switch (sym) {
    case SDLK_UP: return keys::up;
    case SDLK_DOWN: return keys::down;
    case SDLK_LEFT: return ctrl ? keys::ctrl_left : keys::left;
    case SDLK_RIGHT: return ctrl ? keys::ctrl_right : keys::right;
    case SDLK_HOME: return ctrl ? keys::ctrl_home : keys::home;
    case SDLK_END: return ctrl ? keys::ctrl_end : keys::end;
    case SDLK_PAGEUP: return ctrl ? keys::ctrl_page_up : keys::page_up;
    case SDLK_PAGEDOWN: return ctrl ? keys::ctrl_page_down : keys::page_down;
    case SDLK_INSERT: return keys::insert;
    case SDLK_DELETE: return keys::del;
    case SDLK_RETURN: case SDLK_KP_ENTER: return keys::enter;
    case SDLK_ESCAPE: return keys::esc;
    case SDLK_BACKSPACE: return keys::backspace;
    case SDLK_TAB: return shift ? keys::shift_tab : keys::tab;
    default: break;
  }
  if (!numlock) {
    // The keypad with NumLock off is the cursor block.
    switch (sym) {
      case SDLK_KP_8: return keys::up;
      case SDLK_KP_2: return keys::down;
      case SDLK_KP_4: return keys::left;
      case SDLK_KP_6: return keys::right;
      case SDLK_KP_7: return keys::home;
      case SDLK_KP_1: return keys::end;
      case SDLK_KP_9: return keys::page_up;
      case SDLK_KP_3: return keys::page_down;
      case SDLK_KP_0: return keys::insert;
      case SDLK_KP_PERIOD: return keys::del;
      default: break;
    }
  }
  if (sym >= 'a' && sym <= 'z') {
    // Ctrl and Alt with a letter give no text: their key words come from here.
    if (ctrl) return ascii_key(static_cast<uint8_t>(sym - 'a' + 1));
    if (alt) return static_cast<uint16_t>(ascii_key(static_cast<uint8_t>(sym - 'a' + 'A')) & 0xFF00);
  }
  return 0;  // a character: it arrives as text input
}

void SdlDisplay::handle(const void* raw) {
  const SDL_Event& event = *static_cast<const SDL_Event*>(raw);
  switch (event.type) {
    case SDL_QUIT:
      keys_.push_back(keys::f10);  // closing the window chooses "Exit"
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED && last_canvas_) present(*last_canvas_);
      break;
    case SDL_KEYDOWN:
      if (uint16_t word = key_word(event.key.keysym.sym, event.key.keysym.mod)) keys_.push_back(word);
      break;
    case SDL_TEXTINPUT: {
      std::string text = event.text.text;
      for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        i += decode_utf8(text, i, cp);
        if (cp < 0x80) {
          if (uint16_t word = ascii_key(static_cast<uint8_t>(cp))) keys_.push_back(word);
        } else if (auto byte = unicode_to_cp437(cp)) {
          keys_.push_back(*byte);
        }
      }
      break;
    }
    default:
      break;
  }
}

uint16_t SdlDisplay::SdlKeyboard::read() {
  while (d_.keys_.empty()) {
    SDL_Event event;
    if (SDL_WaitEvent(&event) == 0) return keys::f10;  // the event system failed: leave
    d_.handle(&event);
  }
  uint16_t key = d_.keys_.front();
  d_.keys_.pop_front();
  return key;
}

bool SdlDisplay::SdlKeyboard::key_waiting() {
  SDL_Event event;
  while (d_.keys_.empty() && SDL_PollEvent(&event)) d_.handle(&event);
  return !d_.keys_.empty();
}

}  // namespace qvr
