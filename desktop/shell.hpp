// The desktop shell: one GTK window with a WebKitGTK web view showing the embedded front end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace desktop {

// Answer to one page call: ok with the JSON text of the result, or not ok with the JSON text of
// an AppError. May be called from any thread, once.
using Reply = std::function<void(bool ok, std::string json)>;

struct ShellHooks {
  // Runs one command off the main thread. `args_json` is the JSON text of the arguments ("null"
  // when absent).
  std::function<void(std::string cmd, std::string args_json, Reply reply)> rpc;
  // Makes a picked path an authorised root; returns the canonical path or the JSON text of an
  // AppError. Called off the main thread.
  std::function<bool(const std::string& path, std::string& out)> authorize;
};

class Shell {
 public:
  // Initialises GTK; returns nullptr and sets `error` when there is no display.
  static std::unique_ptr<Shell> create(std::string& error);
  ~Shell();

  // Creates window "main" and starts loading the front end.
  void open_main_window();
  void set_hooks(ShellHooks hooks);
  // Delivers one event (its JSON text) to the page as "lumivale://event". Thread-safe; events
  // keep their order.
  void emit_event(std::string json);
  // Runs the main loop until the window is closed.
  void run();
  // Asks the main loop to end (from any thread).
  void quit();

  struct Impl;

 private:
  Shell() = default;
  std::unique_ptr<Impl> impl_;
};

// The script the page runs before any of its own: freezes Object.prototype after turning its
// built-in methods into accessor pairs, so libraries that assign e.g. `obj.toString = ...` on
// their own objects keep working.
const char* prototype_freeze_script();

// The main window's opening size and its minimum: 1440 × 900 and 1280 × 800 where the monitor's
// work area holds them; on a smaller work area, each side opens fitted to it and the minimum
// shrinks to it. A work area of 0 (unknown) keeps the usual sizes.
struct WindowSizes {
  int width = 1440;
  int height = 900;
  int min_width = 1280;
  int min_height = 800;

  friend bool operator==(const WindowSizes&, const WindowSizes&) = default;
};
WindowSizes window_sizes(int work_width, int work_height);

// Where the window loads the front end from.
inline constexpr const char* kAppOrigin = "lumivale://localhost";

}  // namespace desktop
