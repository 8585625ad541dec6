// The real window under a display (run through xvfb-run): the embedded page loads in the web
// view, reaches the core through the window door and receives core events.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <signal.h>
#include <unistd.h>

#include "indexer/ai_queue.hpp"
#include "app/context.hpp"
#include "app/startup.hpp"
#include "db/copy_stamp.hpp"
#include "db/file.hpp"
#include "db/pool.hpp"
#include "db/statement.hpp"
#include "indexer/focused_watcher.hpp"
#include "command_calls.hpp"
#include "library/preview_commands.hpp"
#include "shell/command.hpp"
#include "doors/shell_ops.hpp"
#include "doors/window_door.hpp"
#include "temp_env.hpp"

using namespace orlix;
using namespace orlix::shell;
using namespace orlix::doors;

namespace {

struct Loop {
  bool done = false;
  std::string failure;
  guint timeout = 0;

  void run(int seconds) {
    timeout = g_timeout_add_seconds(
        seconds,
        [](gpointer p) {
          auto* self = static_cast<Loop*>(p);
          self->failure = "timed out";
          self->timeout = 0;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    if (timeout != 0) g_source_remove(timeout);
  }
};

struct ScriptResult {
  Loop* loop;
  std::string json;
  std::string error;
};

// What every script of the tests may use inside the page: waits for a state, never for a time.
// `until(f, what)` answers f()'s first true value; `settled(f, what)` answers f()'s value once
// it has stayed the same for three frames in a row. Both give up, with `what`, after a bound
// far above any wait they stand for.
constexpr const char* kPageHelpers = R"(
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  const until = async (f, what, ms = 30000) => {
    const end = performance.now() + ms;
    for (;;) {
      const v = f();
      if (v) return v;
      if (performance.now() > end) throw new Error('not reached: ' + what);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  const settled = async (f, what, ms = 30000) => {
    const end = performance.now() + ms;
    let last = JSON.stringify(f()), same = 0;
    while (same < 3) {
      await frame();
      const now = JSON.stringify(f());
      same = now === last ? same + 1 : 0;
      last = now;
      if (performance.now() > end) throw new Error('not settled: ' + what);
    }
    return last === undefined ? undefined : JSON.parse(last);
  };
)";

// Runs an async function body inside the page and waits for its (JSON) result.
std::string run_in_page(WebKitWebView* view, const char* script, int seconds = 60) {
  const std::string body = std::string(kPageHelpers) + script;
  Loop loop;
  ScriptResult result{&loop, {}, {}};
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer p) {
        auto* r = static_cast<ScriptResult*>(p);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (value == nullptr) {
          r->error = error ? error->message : "script failed";
          g_clear_error(&error);
        } else {
          char* text = jsc_value_to_json(value, 0);
          r->json = text ? text : "null";
          g_free(text);
          g_object_unref(value);
        }
        gtk_main_quit();
      },
      &result);
  loop.run(seconds);
  EXPECT_EQ(loop.failure, "");
  EXPECT_EQ(result.error, "");
  return result.json;
}

void wait_loaded(WebKitWebView* view) {
  Loop loop;
  gulong id = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                                 if (e == WEBKIT_LOAD_FINISHED) gtk_main_quit();
                               }),
                               nullptr);
  loop.run(30);
  g_signal_handler_disconnect(view, id);
  ASSERT_EQ(loop.failure, "") << "the page did not load";
}

void save_snapshot(WebKitWebView* view, const std::filesystem::path& file) {
  struct Snap {
    std::filesystem::path file;
    bool ok = false;
  } snap{file};
  Loop loop;
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer p) {
        auto* s = static_cast<Snap*>(p);
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
        if (surface != nullptr) {
          s->ok = cairo_surface_write_to_png(surface, s->file.c_str()) == CAIRO_STATUS_SUCCESS;
          cairo_surface_destroy(surface);
        }
        gtk_main_quit();
      },
      &snap);
  loop.run(20);
  EXPECT_TRUE(snap.ok) << "no screenshot written to " << file;
}

// Closes the door's window and runs the loop until the window is gone (the door ends the loop
// then).
void close_window(WindowDoor& door) {
  gtk_window_close(GTK_WINDOW(door.window()));
  Loop loop;
  loop.run(30);
  EXPECT_EQ(loop.failure, "") << "the window did not close";
}

// The process ids of this process's children whose name starts with `name` (as /proc shows
// it: the first 15 bytes).
std::vector<pid_t> children_named(std::string_view name) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    const pid_t parent = std::atoi(line.c_str() + close + 4);
    if (parent == ::getpid() && comm.starts_with(name.substr(0, 15))) found.push_back(std::atoi(line.c_str()));
  }
  return found;
}

// Runs the GTK loop until `done` holds or `seconds` pass; answers whether it held.
template <class F>
bool pump_until(F done, int seconds) {
  gint64 until = g_get_monotonic_time() + gint64(seconds) * 1000000;
  while (!done()) {
    if (g_get_monotonic_time() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(5000);
  }
  return true;
}

// How many colours a shown window's pixels hold (at most `enough`), read back from the display:
// a dialog drawn all black holds one.
std::size_t colours_of(GtkWidget* widget, std::size_t enough = 8) {
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr) return 0;
  const int w = gdk_window_get_width(window), h = gdk_window_get_height(window);
  if (w <= 0 || h <= 0) return 0;
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, w, h);
  if (shot == nullptr) return 0;
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  std::set<std::uint32_t> seen;
  for (int y = 0; y < h && seen.size() < enough; y += 2)
    for (int x = 0; x < w && seen.size() < enough; x += 2) {
      const guchar* p = pixels + y * stride + x * channels;
      seen.insert((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
  g_object_unref(shot);
  return seen.size();
}

// Output of a command, and its exit status.
std::pair<std::string, int> run_command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {out, -1};
  std::array<char, 4096> buf{};
  while (std::fgets(buf.data(), static_cast<int>(buf.size()), pipe) != nullptr) out += buf.data();
  int status = pclose(pipe);
  return {out, status};
}

// A picture's pixels as RGBA rows without padding (empty unless 8-bit RGBA).
std::vector<std::uint8_t> rgba_pixels(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) != 4) return {};
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* data = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<std::uint8_t> out;
  for (int y = 0; y < height; ++y) out.insert(out.end(), data + y * stride, data + y * stride + width * 4);
  return out;
}

// The desktop the window tests run on: its own configuration and data folders, where the
// default web browser is a script that writes down each address it is asked to open, so that
// following a link opens no real browser. Set before GTK starts, which reads these folders once.
class TestDesktop : public ::testing::Environment {
 public:
  static std::filesystem::path opened_file() { return root() / "opened.txt"; }

  void SetUp() override {
    const auto apps = root() / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(root() / "config");
    const auto browser = root() / "browser.sh";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string() << "'\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    std::ofstream(apps / "orlix-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(root() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=orlix-test-browser.desktop\n"
           "x-scheme-handler/https=orlix-test-browser.desktop\n";
    ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root()); }

 private:
  static const std::filesystem::path& root() {
    static const std::filesystem::path path = [] {
      std::string name = (std::filesystem::temp_directory_path() / "orlix-window-XXXXXX").string();
      return std::filesystem::path(::mkdtemp(name.data()));
    }();
    return path;
  }
};
[[maybe_unused]] ::testing::Environment* const kTestDesktop = ::testing::AddGlobalTestEnvironment(new TestDesktop);

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(WindowDoor, PageTalksToTheCoreInsideTheRealWindow) {
  ASSERT_TRUE(WindowDoor::init_toolkit()) << "no display; run under xvfb-run";
  Shell shell;
  int app_ready = 0;
  shell.events().listen("app-ready", [&](const Json&) {
    ++app_ready;
    shell.emit("core-ping", Json{{"n", 1}});
  });
  int deep_events = 0;
  shell.events().listen("deep-event", [&](const Json&) { ++deep_events; });
  std::vector<std::string> window_events;
  WindowDoor door(shell, embedded_table());
  door.set_window_event_handler([&](const std::string& label, WindowEvent e) {
    window_events.push_back(label + (e == WindowEvent::CloseRequested ? ":close-requested" : ":destroyed"));
  });
  WindowSpec spec;
  spec.title = "Orlix View";
  ASSERT_TRUE(door.create_window(spec));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(door.window())), "Orlix View");
  EXPECT_FALSE(gtk_window_get_decorated(GTK_WINDOW(door.window())));

  wait_loaded(door.view());
  auto answer = Json::parse(run_in_page(door.view(), R"(
    await until(() => globalThis.__orlix, 'the page\'s IPC');
    const ipc = globalThis.__orlix;
    const out = {};
    out.greet = await ipc.invoke('greet', { name: 'Ann' });
    out.nope = await ipc.invoke('nope', {}).then(() => 'resolved', (e) => e);
    out.maximize = await ipc.appWindow.isMaximized();
    out.direct = await window.webkit.messageHandlers.orlix.postMessage({ kind: 'window', op: 'maximize' });
    out.event = await new Promise((resolve) => {
      ipc.listen('core-ping', resolve);
      ipc.emit('app-ready', null);
    });
    // Messages nested past the door's limit, by either way in, are refused; the window lives.
    const nest = (n) => { let v = 1; for (let i = 0; i < n; ++i) v = [v]; return v; };
    const post = (m) => window.webkit.messageHandlers.orlix.postMessage(m).then((a) => a, (e) => String(e));
    out.deepEvent = await post({ kind: 'emit', event: 'deep-event', payload: nest(300) });
    out.deepCall = await ipc.invoke('greet', { name: 'Ann', x: nest(300) }).then(() => 'resolved', (e) => e);
    out.fineEvent = await post({ kind: 'emit', event: 'deep-event', payload: nest(200) });
    // A value far deeper than the engine can hand over never reaches the door (its promise
    // stays pending); the page and the door carry on.
    post({ kind: 'emit', event: 'deep-event', payload: nest(70000) });
    out.afterHuge = await ipc.invoke('greet', { name: 'Bo' });
    return out;
  )"));
  const Json too_deep{{"err", "The message is nested deeper than 256 levels"}};
  EXPECT_EQ(answer["deepEvent"], too_deep);
  EXPECT_EQ(answer["deepCall"], "The message is nested deeper than 256 levels");
  EXPECT_EQ(answer["fineEvent"], (Json{{"ok", nullptr}}));
  EXPECT_EQ(deep_events, 1);
  EXPECT_NE(answer["greet"].get<std::string>().find("Ann"), std::string::npos);
  EXPECT_NE(answer["afterHuge"].get<std::string>().find("Bo"), std::string::npos);
  EXPECT_EQ(answer["nope"], "Command nope not found");
  EXPECT_EQ(answer["maximize"], false);
  EXPECT_EQ(answer["direct"], (Json{{"err", "window.maximize not allowed"}}));  // only the toggle is allowed
  EXPECT_EQ(answer["event"], (Json{{"n", 1}}));
  EXPECT_GE(app_ready, 1);

  // Other sites never load inside the window: the link opens in the desktop's browser (a
  // script run by the tests is a user's gesture to the engine), and the page stays.
  run_in_page(door.view(), "location.href = 'https://example.com/'; return true;");
  EXPECT_TRUE(pump_until([] { return read_text(TestDesktop::opened_file()) == "https://example.com/\n"; }, 30))
      << read_text(TestDesktop::opened_file());
  EXPECT_EQ(Json::parse(run_in_page(door.view(), "return location.protocol;")), "orlix:");
  EXPECT_TRUE(g_str_has_prefix(webkit_web_view_get_uri(door.view()), "orlix://app/"));

  save_snapshot(door.view(), std::filesystem::path(ORLIX_BUILD_DIR) / "window-screenshot.png");

  close_window(door);
  EXPECT_EQ(window_events, (std::vector<std::string>{"main:close-requested", "main:destroyed"}));
}

// A transparent picture of one pixel.
const std::string kOnePixelGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00"
                               ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02"
                               "D\x01\x00;",
                               43);

// The page's engine is killed while a picture it asked for is still being read: the door loads
// the page again, the late answer goes nowhere, and the new page is served as the first was.
// A picture still being read when the window closes is finished without the window.
TEST(WindowDoor, APageWhoseEngineDiesIsLoadedAgainAndServed) {
  ASSERT_TRUE(WindowDoor::init_toolkit());
  std::atomic<int> asked{0};
  std::atomic<bool> release{false};
  Shell shell;
  WindowDoor door(shell, embedded_table());
  door.set_asset_handler([&](const std::string&) {
    ++asked;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return AssetResponse{.status = 200, .body = kOnePixelGif, .content_type = "image/gif", .file = std::nullopt};
  });
  // Lets the reading go whatever happens, before the door and the pool go.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = true; }
  } let_go{release};
  ASSERT_TRUE(door.create_window(WindowSpec{}));
  wait_loaded(door.view());
  struct Seen {
    int stopped = 0, loaded = 0;
  } seen;
  g_signal_connect(door.view(), "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer p) {
                     ++static_cast<Seen*>(p)->stopped;
                   }),
                   &seen);
  g_signal_connect(door.view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                     if (e == WEBKIT_LOAD_FINISHED) ++static_cast<Seen*>(p)->loaded;
                   }),
                   &seen);
  const char* show_picture = R"(
    const img = new Image();
    const shown = new Promise((r) => { img.onload = () => r('loaded'); img.onerror = () => r('failed'); });
    globalThis.__pictures = (globalThis.__pictures ?? 0) + 1;
    img.src = 'orlix-asset://localhost/' + encodeURIComponent('/tmp/One' + globalThis.__pictures + '.gif');
    document.body.appendChild(img);
  )";
  webkit_web_view_evaluate_javascript(door.view(), show_picture, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(pump_until([&] { return asked == 1; }, 30)) << "the picture was never asked for";

  ::testing::internal::CaptureStderr();
  const auto engines = children_named("WebKitWebProcess");
  ASSERT_FALSE(engines.empty()) << "no engine process found";
  for (pid_t pid : engines) ::kill(pid, SIGKILL);
  ASSERT_TRUE(pump_until([&] { return seen.stopped >= 1; }, 30)) << "the engine's end was not seen";
  release = true;
  EXPECT_TRUE(pump_until([&] { return seen.loaded >= 1; }, 60)) << "the page was not loaded again";
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[Orlix] ⚠️ The page's engine crashed; loading the page again"), std::string::npos) << said;

  auto answer = Json::parse(run_in_page(door.view(), (std::string(R"(
    await until(() => globalThis.__orlix, 'the page\'s IPC');
    const greet = await globalThis.__orlix.invoke('greet', { name: 'Cy' });
  )") + show_picture + R"(
    return { greet, picture: await shown, width: img.naturalWidth };
  )")
                                                         .c_str()));
  EXPECT_NE(answer["greet"].get<std::string>().find("Cy"), std::string::npos) << answer;
  EXPECT_EQ(answer["picture"], "loaded");
  EXPECT_EQ(answer["width"], 1);
  EXPECT_EQ(asked, 2);

  release = false;
  webkit_web_view_evaluate_javascript(door.view(), show_picture, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(pump_until([&] { return asked == 3; }, 30));
  close_window(door);
  release = true;
}

// A door that goes while its window is still open (a start that fails half way) takes the
// window with it: nothing of the window calls back into the door, nor into its owner.
TEST(WindowDoor, ADoorThatGoesTakesItsOpenWindowWithIt) {
  ASSERT_TRUE(WindowDoor::init_toolkit());
  GtkWidget* left = nullptr;
  int events = 0;
  {
    Shell shell;
    WindowDoor door(shell, embedded_table());
    door.set_window_event_handler([&](const std::string&, WindowEvent) { ++events; });
    ASSERT_TRUE(door.create_window(WindowSpec{}));
    wait_loaded(door.view());
    left = door.window();
    g_object_add_weak_pointer(G_OBJECT(left), reinterpret_cast<gpointer*>(&left));
  }
  EXPECT_TRUE(pump_until([&] { return left == nullptr; }, 30)) << "the window outlived its door";
  if (left != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(left), reinterpret_cast<gpointer*>(&left));
    gtk_widget_destroy(left);
  }
  EXPECT_EQ(events, 0);
}

// The whole start of the application with its window: the hook ensures the built-in
// collections and registers the shared states; closing the window announces the backup, which
// the stop makes once the loop has ended: a copy pending its check, and the clean-stop record.
TEST(WindowDoor, StartUpAndCloseBackUpTheLibrary) {
  ASSERT_TRUE(WindowDoor::init_toolkit());
  test::TempLocalAppData lad;
  auto shell = std::make_unique<Shell>();
  app::start_core(*shell);
  auto context = app::build_app_context(embedded_table());
  WindowDoor door(*shell, *context.files);
  door.set_window_event_handler([&](const std::string&, WindowEvent e) { app::on_window_event(*shell, e); });
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(app::app_setup(*shell, &door, context));
  // Before the page has drawn anything, the window and its web view are the shell's dark
  // colour, never the engine's white (compared as GTK writes colours: the engine keeps its
  // channels in floats of its own).
  {
    const auto text = [](const GdkRGBA& c) {
      gchar* t = gdk_rgba_to_string(&c);
      std::string out = t;
      g_free(t);
      return out;
    };
    GdkRGBA shell_colour{};
    ASSERT_TRUE(gdk_rgba_parse(&shell_colour, app::kShellBackground));
    GdkRGBA view_colour{};
    webkit_web_view_get_background_color(door.view(), &view_colour);
    EXPECT_EQ(text(view_colour), text(shell_colour));
    GdkRGBA* window_colour = nullptr;
    GtkStyleContext* style = gtk_widget_get_style_context(door.window());
    gtk_style_context_get(style, gtk_style_context_get_state(style), "background-color", &window_colour, nullptr);
    ASSERT_NE(window_colour, nullptr);
    EXPECT_EQ(text(*window_colour), text(shell_colour));
    gdk_rgba_free(window_colour);
  }
  EXPECT_NE(shell->try_state<indexer::AiState>(), nullptr);
  EXPECT_NE(shell->try_state<indexer::WatcherState>(), nullptr);
  // The window's icon is the product's at every size from a title bar's to a switcher's, pixel
  // for pixel the pictures the desktop's icon theme gets, and the desktop knows the window by the
  // menu entry's name.
  {
    GList* shown = gtk_window_get_icon_list(GTK_WINDOW(door.window()));
    std::vector<int> sizes;
    for (GList* at = shown; at != nullptr; at = at->next) {
      auto* icon = GDK_PIXBUF(at->data);
      const int size = gdk_pixbuf_get_width(icon);
      sizes.push_back(size);
      EXPECT_EQ(gdk_pixbuf_get_height(icon), size);
      const auto png = fmt::format("{0}/icons/{1}x{1}/com.orlix.view.png", ORLIX_BUILD_DIR, size);
      GError* error = nullptr;
      GdkPixbuf* drawn = gdk_pixbuf_new_from_file(png.c_str(), &error);
      ASSERT_NE(drawn, nullptr) << (error != nullptr ? error->message : png);
      EXPECT_EQ(rgba_pixels(icon).size(), static_cast<std::size_t>(size * size * 4)) << png;
      EXPECT_EQ(rgba_pixels(icon), rgba_pixels(drawn)) << png;
      g_object_unref(drawn);
    }
    g_list_free(shown);
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128}));
    EXPECT_STREQ(g_get_prgname(), "com.orlix.view");
  }
  {
    auto pool = shell->state<db::DbPool>();
    auto conn = pool->get();
    ASSERT_TRUE(conn);
    auto stmt = (*conn)->prepare(
        "SELECT id, name, order_index, color, icon, type, is_system FROM collections WHERE id LIKE 'system:%' ORDER BY "
        "order_index");
    ASSERT_TRUE(stmt);
    std::vector<std::string> rows;
    while (*stmt->step())
      rows.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}", stmt->column_text(0), stmt->column_text(1),
                                 stmt->column_int64(2), stmt->column_text(3), stmt->column_text(4),
                                 stmt->column_text(5), stmt->column_int64(6)));
    EXPECT_EQ(rows, (std::vector<std::string>{"system:favorites|Favorites|-100|#eab308|star|system|1",
                                              "system:trash|Trash|-99|#ef4444|trash|system|1"}));
  }
  wait_loaded(door.view());
  // The page's own canvas, which shows once its styles apply and until its layout draws, is the
  // shell's colour too: the window never goes black between the two.
  {
    GdkRGBA shell_colour{};
    ASSERT_TRUE(gdk_rgba_parse(&shell_colour, app::kShellBackground));
    gchar* text = gdk_rgba_to_string(&shell_colour);
    std::string expected = text;
    g_free(text);
    auto canvas = Json::parse(run_in_page(door.view(), R"(
      const of = (el) => getComputedStyle(el).backgroundColor.replaceAll(' ', '');
      return [of(document.documentElement), of(document.body), of(document.getElementById('app'))];
    )"));
    EXPECT_EQ(canvas, (Json{expected, expected, expected}));
  }
  // The web view's caches are where the desktop keeps caches, for the owner alone; its storage
  // stays beside the library.
  EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(lad.cache_dir() / "orlix" / "WebKitCache"); }, 10))
      << "no HTTP cache under XDG_CACHE_HOME/orlix";
  EXPECT_EQ(std::filesystem::status(lad.cache_dir() / "orlix").permissions(), std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists(lad.orlix_dir() / "WebView" / "cache"));
  close_window(door);
  app::stop_core(*shell);
  app::stop_library(*shell);
  std::string out = ::testing::internal::GetCapturedStdout();
  auto close_at = out.find("[Orlix] 🔒 Window close requested, creating backup...\n");
  auto destroyed_at = out.find("[Orlix] 🔒 Window destroyed, creating backup...\n", close_at);
  auto ok = out.find("[Orlix] ✅ Backup created successfully\n", destroyed_at);
  EXPECT_NE(close_at, std::string::npos) << out;
  EXPECT_NE(destroyed_at, std::string::npos) << out;
  EXPECT_NE(ok, std::string::npos) << out;
  EXPECT_EQ(out.find("[Orlix] ✅ Backup created successfully\n", ok + 1), std::string::npos) << out;
  auto pending = lad.orlix_dir() / "orlix.db.backup.pending";
  ASSERT_TRUE(std::filesystem::exists(pending));
  EXPECT_EQ(db::check_db_integrity(pending).kind, db::IntegrityStatus::Kind::Healthy);
  // The copy says itself which generation and session it holds; no record beside it.
  EXPECT_TRUE(db::read_copy_stamp(pending)) << "the stop's copy carries no stamp";
  EXPECT_FALSE(std::filesystem::exists(lad.orlix_dir() / "orlix.db.clean-stop"));
}

// The interface shell inside the real window: the dock draws its three panels, the docking
// component's tab drag, splitter, close, reopen and restore work in this web engine, the
// title bar's maximise button toggles the GTK window, and the page runs no inline script.
TEST(WindowDoor, ShellDocksPanelsAndDrivesTheWindow) {
  ASSERT_TRUE(WindowDoor::init_toolkit());
  test::TempLocalAppData lad;
  Shell shell;
  WindowDoor door(shell, embedded_table());
  WindowSpec spec;
  spec.title = "Orlix View";
  spec.data_dir = lad.path() / "WebView";
  ASSERT_TRUE(door.create_window(spec));
  wait_loaded(door.view());
  auto shown = Json::parse(run_in_page(door.view(), R"(
    await until(() => globalThis.__ovDockInstance && document.querySelectorAll('.lm_tab').length === 3, 'three tabs');
    await until(() => document.querySelector('[aria-label="Select workspace"]'), 'the workspace button');
    // The dock sizes itself over a few frames: read it once it stands still.
    return await settled(() => {
      const gallery = document.querySelector('.lm_stack').getBoundingClientRect();
      const dock = document.querySelector('.gl-shell').getBoundingClientRect();
      return {
        tabs: [...document.querySelectorAll('.lm_tab .lm_title')].map((t) => t.textContent),
        galleryShare: Math.round((gallery.width / dock.width) * 100),
        sidebar: Math.round(document.querySelector('aside').getBoundingClientRect().width),
        workspace: document.querySelector('[aria-label="Select workspace"]').textContent.trim(),
      };
    }, 'the dock\'s layout');
  )"));
  EXPECT_EQ(shown["tabs"], (Json{"Gallery", "Properties", "Tags"}));
  EXPECT_NEAR(shown["galleryShare"].get<int>(), 72, 2);
  EXPECT_EQ(shown["sidebar"], 192);
  EXPECT_EQ(shown["workspace"], "UE Library");
  save_snapshot(door.view(), std::filesystem::path(ORLIX_BUILD_DIR) / "window-shell.png");

  // Pointer gestures as the engine delivers them to the docking component.
  auto docked = Json::parse(run_in_page(door.view(), R"(
    const fire = (el, type, x, y) => el.dispatchEvent(new PointerEvent(type, {
      bubbles: true, cancelable: true, composed: true, isPrimary: true, pointerId: 1, button: 0, buttons: 1,
      clientX: x, clientY: y }));
    const dock = globalThis.__ovDockInstance;
    const out = {};
    const stored = () => localStorage.getItem('ov_layout');
    // Each change of the arrangement is saved a frame after it happens.
    const savedAfter = async (before, what) => {
      await until(() => stored() !== null && stored() !== before, what);
      return await settled(stored, what);
    };
    const visible = () => dock.getAllPossibleTabs().filter((t) => t.isVisible).map((t) => t.title);
    // Drag the Tags tab onto the left half of the Gallery stack: a new split.
    const beforeDrag = stored();
    const tab = [...document.querySelectorAll('.lm_tab')].find((t) => t.textContent.includes('Tags'));
    const tr = tab.getBoundingClientRect();
    const gallery = document.querySelector('.lm_stack .lm_items').getBoundingClientRect();
    fire(tab.querySelector('.lm_title'), 'pointerdown', tr.x + 10, tr.y + 5);
    for (let i = 1; i <= 10; i++) {
      fire(document, 'pointermove', tr.x + 10 + ((gallery.x + 40 - tr.x - 10) * i) / 10, tr.y + 5 + ((gallery.y + gallery.height / 2 - tr.y - 5) * i) / 10);
      await frame();
    }
    fire(document, 'pointerup', gallery.x + 40, gallery.y + gallery.height / 2);
    const root = JSON.parse(await savedAfter(beforeDrag, 'the layout saved after the drop')).root;
    out.rootAfterDrag = root.type;
    out.firstChild = root.content[0].type === 'stack' ? root.content[0].content.map((c) => c.title) : root.content[0].type;
    // Drag the first splitter far to the left: the pane stops at 80 px.
    const handle = document.querySelector('.lm_splitter.lm_horizontal .lm_drag_handle');
    const hr = handle.getBoundingClientRect();
    const beforeSplit = stored();
    fire(handle, 'pointerdown', hr.x + 1, hr.y + 50);
    fire(document, 'pointermove', hr.x - 2000, hr.y + 50);
    await frame();
    fire(document, 'pointerup', hr.x - 2000, hr.y + 50);
    await savedAfter(beforeSplit, 'the layout saved after the splitter moved');
    out.leftPane = await settled(() => {
      const splitter = document.querySelector('.lm_splitter.lm_horizontal');
      return Math.round(splitter.previousElementSibling.getBoundingClientRect().width);
    }, 'the left pane');
    // Close Tags, reopen it through the dock, then reload and find the arrangement again.
    const beforeClose = stored();
    out.closed = dock.closeTab('TagsPanel_Tags');
    out.afterClose = visible();
    const closedSaved = await savedAfter(beforeClose, 'the layout saved after the close');
    out.reopened = dock.openTab('TagsPanel', 'Tags');
    out.afterReopen = await until(() => visible().includes('Tags') && visible(), 'Tags shown again');
    out.saved = await savedAfter(closedSaved, 'the layout saved after the reopen');
    return out;
  )"));
  EXPECT_EQ(docked["rootAfterDrag"], "row");
  EXPECT_EQ(docked["firstChild"], (Json{"Tags"}));
  // One-decimal percentages leave the pane within a pixel of its minimum.
  EXPECT_GE(docked["leftPane"].get<int>(), 80);
  EXPECT_LE(docked["leftPane"].get<int>(), 81);
  EXPECT_EQ(docked["closed"], true);
  EXPECT_EQ(docked["afterClose"], (Json{"Gallery", "Properties"}));
  EXPECT_EQ(docked["reopened"], true);
  EXPECT_EQ(docked["afterReopen"], (Json{"Gallery", "Tags", "Properties"}));

  webkit_web_view_reload(door.view());
  wait_loaded(door.view());
  auto restored = Json::parse(run_in_page(door.view(), R"(
    await until(() => globalThis.__ovDockInstance && document.querySelector('.lm_tab'), 'the dock after the reload');
    // What the restored arrangement shows, and what it saved again, once both stand still.
    return await settled(() => ({
      tabs: [...document.querySelectorAll('.lm_tab .lm_title')].map((t) => t.textContent),
      stored: localStorage.getItem('ov_layout'),
    }), 'the restored layout');
  )"));
  EXPECT_EQ(restored["tabs"], docked["afterReopen"]);
  restored = restored["stored"];
  EXPECT_EQ(Json::parse(restored.get<std::string>())["root"], Json::parse(docked["saved"].get<std::string>())["root"]);

  // The maximise button toggles the real window (a window manager runs beside the test).
  GtkWindow* window = GTK_WINDOW(door.window());
  EXPECT_FALSE(gtk_window_is_maximized(window));
  run_in_page(door.view(), "document.querySelector('button[aria-label=\"Maximize\"]').click(); return true;");
  EXPECT_TRUE(pump_until([&] { return gtk_window_is_maximized(window); }, 10)) << "the window did not maximise";
  auto label = Json::parse(run_in_page(door.view(), R"(
    const b = await until(() => document.querySelector('button[aria-label="Restore"]'), 'the Restore button');
    b.click();
    return 'Restore';
  )"));
  EXPECT_EQ(label, "Restore");
  EXPECT_TRUE(pump_until([&] { return !gtk_window_is_maximized(window); }, 10)) << "the window did not restore";

  // Only the page's own scripts run.
  auto inline_ran = Json::parse(run_in_page(door.view(), R"(
    const refused = new Promise((r) => document.addEventListener('securitypolicyviolation', (e) => r(e.violatedDirective), { once: true }));
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.body.appendChild(s);
    return { directive: await refused, ran: window.__inlineRan === true };
  )"));
  EXPECT_EQ(inline_ran["ran"], false);
  EXPECT_TRUE(inline_ran["directive"].get<std::string>().starts_with("script-src")) << inline_ran;

  // The page's storage stays in the folder it was given.
  EXPECT_TRUE(std::filesystem::exists(spec.data_dir));
  close_window(door);
}

// One side of the restart check below: the whole start with its window, storing or reading a
// value of the page. Run only by that check, in a process of its own.
TEST(WindowDoor, DISABLED_StoragePhase) {
  const char* phase = std::getenv("ORLIX_STORAGE_PHASE");
  ASSERT_NE(phase, nullptr);
  ASSERT_TRUE(WindowDoor::init_toolkit());
  auto shell = std::make_unique<Shell>();
  app::start_core(*shell);
  auto context = app::build_app_context(embedded_table());
  WindowDoor door(*shell, *context.files);
  ASSERT_TRUE(app::app_setup(*shell, &door, context));
  wait_loaded(door.view());
  if (std::string(phase) == "write") {
    run_in_page(door.view(), "localStorage.setItem('ov_sidebar_width', '321'); return true;");
  } else {
    auto value = run_in_page(door.view(), "return localStorage.getItem('ov_sidebar_width');");
    std::printf("STORED=%s\n", value.c_str());
    std::fflush(stdout);
  }
  close_window(door);
}

TEST(WindowDoor, StoredValueSurvivesARestartInTheLibraryFolder) {
  test::TempLocalAppData lad;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string run = " '" + self +
                          "' --gtest_also_run_disabled_tests --gtest_filter=WindowDoor.DISABLED_StoragePhase";
  auto [written, wrote_status] = run_command("ORLIX_STORAGE_PHASE=write" + run + " 2>&1");
  ASSERT_EQ(wrote_status, 0) << written;
  auto [read, read_status] = run_command("ORLIX_STORAGE_PHASE=read" + run + " 2>&1");
  ASSERT_EQ(read_status, 0) << read;
  EXPECT_NE(read.find("STORED=\"321\""), std::string::npos) << read;
  EXPECT_TRUE(std::filesystem::exists(lad.orlix_dir() / "WebView"))
      << "the page's storage is not in the library folder";
}

// The test executable's configuration inside the real window: the updater's check reaches the
// stub on the loopback address through the window door, which allows exactly the three shell
// operations beside the window ones.
TEST(WindowDoor, AnswersTheUpdateCheckAndNoOtherShellOperation) {
  ASSERT_TRUE(WindowDoor::init_toolkit());
  test::TempLocalAppData lad;
  httplib::Server stub;
  std::atomic<int> checks{0};
  stub.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    ++checks;
    res.set_content(R"({"version": "0.1.2", "notes": "Faster", "pub_date": "2026-12-01",
                        "platforms": {"linux-x86_64": {"url": "http://127.0.0.1:9/orlix", "signature": ""}}})",
                    "application/json");
  });
  const int port = stub.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { stub.listen_after_bind(); });

  auto shell = std::make_unique<Shell>();
  app::start_core(*shell);
  app::EndpointSettings endpoints{.update_endpoint = fmt::format("http://127.0.0.1:{}/latest.json", port),
                                  .update_pubkey = app::release_endpoints().update_pubkey,
                                  .resources_endpoint = fmt::format("http://127.0.0.1:{}", port),
                                  .allow_loopback_http = true};
  auto context = app::build_app_context(embedded_table(), endpoints);
  auto restart = std::make_shared<ProcessRestart>();
  app::manage_shell_operations(*shell, context, lad.path() / "orlix", restart);
  WindowDoor door(*shell, *context.files);
  ASSERT_TRUE(app::app_setup(*shell, &door, context));
  wait_loaded(door.view());
  auto answers = Json::parse(run_in_page(door.view(), R"(
    await until(() => globalThis.__orlix, 'the page\'s IPC');
    const post = (op) => window.webkit.messageHandlers.orlix.postMessage({ kind: 'window', op });
    return {
      managed: await globalThis.__orlix.updater.managed(),
      check: await globalThis.__orlix.updater.check(),
      download: await post('updater.download'),
      exit: await post('process.exit'),
      install: await post('updater.install'),
      command: await post('greet'),
    };
  )"));
  // The page's object comes back in its own key order.
  EXPECT_EQ(nlohmann::json::parse(answers["check"].dump()), (nlohmann::json{{"version", "0.1.2"},
                                                                            {"notes", "Faster"},
                                                                            {"date", "2026-12-01"},
                                                                            {"managedBy", nullptr},
                                                                            {"page", nullptr}}));
  // A copy that updates itself: no package manager, nothing sent for the question.
  EXPECT_EQ(answers["managed"], Json(nullptr));
  EXPECT_EQ(answers["download"], (Json{{"err", "window.updater.download not allowed"}}));
  EXPECT_EQ(answers["exit"], (Json{{"err", "window.process.exit not allowed"}}));
  // Allowed, and refused for what it found: the offer has no signature.
  EXPECT_EQ(answers["install"], (Json{{"err", "Signature check failed: the update has no signature"}}));
  EXPECT_EQ(answers["command"], (Json{{"err", "window.greet not allowed"}}));
  EXPECT_GE(checks.load(), 1);
  EXPECT_FALSE(restart->requested());
  close_window(door);
  stub.stop();
  serving.join();
}

// The picture dialog of the preview editor is GTK's real chooser with the "Images" filter; the
// waiting command answers the chosen path, or null when the user cancels.
TEST(WindowDoor, ImageFileDialogAnswersTheChosenPathOrNull) {
  ASSERT_TRUE(WindowDoor::init_toolkit()) << "no display; run under xvfb-run";
  Shell shell;
  WindowDoor door(shell, embedded_table());
  register_table(shell, library::preview_commands());
  orlix::test::TempDir dir;
  const auto picture = dir / "Chosen.JPG";
  std::fclose(std::fopen(picture.c_str(), "w"));

  auto open_chooser = [&]() -> GtkFileChooser* {
    GtkFileChooser* found = nullptr;
    pump_until(
        [&] {
          GList* windows = gtk_window_list_toplevels();
          for (GList* w = windows; w != nullptr; w = w->next)
            if (GTK_IS_FILE_CHOOSER(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
              found = GTK_FILE_CHOOSER(w->data);
          g_list_free(windows);
          return found != nullptr;
        },
        20);
    return found;
  };

  auto chosen = orlix::test::send_command(shell, "open_image_file_dialog");
  GtkFileChooser* chooser = open_chooser();
  ASSERT_NE(chooser, nullptr) << "no file chooser was shown";
  // Drawn by the loop: its folders, buttons and text, not one colour.
  EXPECT_TRUE(pump_until([&] { return colours_of(GTK_WIDGET(chooser)) > 2; }, 20));
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 1u);
  auto* filter = GTK_FILE_FILTER(filters->data);
  g_slist_free(filters);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Images");
  for (const auto& [name, shown] : std::vector<std::pair<std::string, bool>>{{"a.jpg", true},
                                                                             {"a.JPEG", true},
                                                                             {"a.Png", true},
                                                                             {"a.webp", true},
                                                                             {"a.BMP", true},
                                                                             {"a.tga", true},
                                                                             {"a.gif", false},
                                                                             {"a.json", false},
                                                                             {"jpg", false}}) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name.c_str();
    EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, shown) << name;
  }
  ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, picture.c_str()));
  ASSERT_TRUE(pump_until(
      [&] {
        gchar* name = gtk_file_chooser_get_filename(chooser);
        const bool ready = name != nullptr && picture == name;
        g_free(name);
        return ready;
      },
      20));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return chosen.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20));
  auto answer = chosen.get();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json(picture.string()));

  auto cancelled = orlix::test::send_command(shell, "open_image_file_dialog");
  chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return cancelled.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20));
  auto none = cancelled.get();
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->is_null());
}
