#pragma once
// The window door: the main window with its web view (GTK 3 + WebKitGTK). Interface files
// come from the `orlix:` scheme backed by the embedded table, pictures from `orlix-asset:`
// through the asset scope, commands and page events through the script message handler
// "orlix" (which replies), and core events reach the page through `window.__orlixEvent`.
// Everything here runs on the GTK thread; replies from workers are marshalled back to it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "doors/embedded.hpp"
#include "doors/serve.hpp"
#include "shell/shell.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace orlix::doors {

struct WindowSpec {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 1280;
  int height = 800;
  int min_width = 720;
  int min_height = 480;
  bool resizable = true;
  bool decorations = false;
  bool shadow = true;
  // Extra switches of the web control. WebKitGTK takes no such switches: they are kept as
  // data and logged.
  std::string browser_args;
  // The window's icon at one size or more, each `size` x `size` pixels of raw RGBA rows, of which
  // the desktop draws the one it needs; none when empty.
  struct Icon {
    int size = 0;
    std::vector<std::uint8_t> rgba;
  };
  std::vector<Icon> icons;
  // The name the desktop knows the program by (its menu entry's, com.orlix.view), given to the
  // window as its class and application id so that the desktop shows the entry's name and icon.
  std::string app_id;
  // Base folder of the web view's storage (local storage and the like); empty: a context of
  // WebKit's own defaults.
  std::filesystem::path data_dir;
  // The colour the window and its web view show until the page draws (a CSS colour, "#080808");
  // empty: the toolkit's and the web engine's own (white).
  std::string background;
  // Base folder of the web view's caches (its HTTP cache, cache storage, HSTS list); empty:
  // `cache` inside `data_dir`.
  std::filesystem::path cache_dir;
};

enum class WindowEvent { CloseRequested, Destroyed };

class WindowDoor {
 public:
  WindowDoor(shell::Shell& shell, const EmbeddedTable& files);
  ~WindowDoor();

  // Initialises GTK; false when no display can be opened.
  static bool init_toolkit();

  void set_asset_handler(AssetHandler handler);
  void set_window_event_handler(std::function<void(const std::string& label, WindowEvent)> handler);

  // Creates the window and starts loading its page.
  std::expected<void, std::string> create_window(const WindowSpec& spec);
  // Runs the event loop until the last window is gone.
  void run();

  // Runs `fn` on the GTK thread (at once when called there).
  static void on_gtk_thread(std::function<void()> fn);

  GtkWidget* window() const;
  WebKitWebView* view() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orlix::doors
