// The real window under a display (run through xvfb-run): the embedded page loads in the web
// view, reaches the core through the window door and receives core events.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <filesystem>

#include "indexer/ai_queue.hpp"
#include "app/context.hpp"
#include "app/startup.hpp"
#include "db/file.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "indexer/focused_watcher.hpp"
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

// Runs an async function body inside the page and waits for its (JSON) result.
std::string run_in_page(WebKitWebView* view, const char* body, int seconds = 30) {
  Loop loop;
  ScriptResult result{&loop, {}, {}};
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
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

}  // namespace

TEST(WindowDoor, PageTalksToTheCoreInsideTheRealWindow) {
  ASSERT_TRUE(WindowDoor::init_toolkit()) << "no display; run under xvfb-run";
  Shell shell;
  int app_ready = 0;
  shell.events().listen("app-ready", [&](const Json&) {
    ++app_ready;
    shell.emit("core-ping", Json{{"n", 1}});
  });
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
    while (!globalThis.__orlix) await new Promise((r) => setTimeout(r, 50));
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
    return out;
  )"));
  EXPECT_NE(answer["greet"].get<std::string>().find("Ann"), std::string::npos);
  EXPECT_EQ(answer["nope"], "Command nope not found");
  EXPECT_EQ(answer["maximize"], false);
  EXPECT_EQ(answer["direct"], (Json{{"err", "window.maximize not allowed"}}));  // only the toggle is allowed
  EXPECT_EQ(answer["event"], (Json{{"n", 1}}));
  EXPECT_GE(app_ready, 1);

  // Other sites never load inside the window.
  auto stayed = Json::parse(run_in_page(door.view(), R"(
    location.href = 'https://example.com/';
    await new Promise((r) => setTimeout(r, 500));
    return location.protocol;
  )"));
  EXPECT_EQ(stayed, "orlix:");

  save_snapshot(door.view(), std::filesystem::path(ORLIX_BUILD_DIR) / "window-screenshot.png");

  gtk_window_close(GTK_WINDOW(door.window()));
  Loop settle;
  settle.run(2);
  EXPECT_EQ(window_events, (std::vector<std::string>{"main:close-requested", "main:destroyed"}));
}

// The whole start of the application with its window: the hook ensures the built-in
// collections and registers the shared states; closing the window backs the library up twice.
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
  EXPECT_NE(shell->try_state<indexer::AiState>(), nullptr);
  EXPECT_NE(shell->try_state<indexer::WatcherState>(), nullptr);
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
  gtk_window_close(GTK_WINDOW(door.window()));
  Loop settle;
  settle.run(2);
  std::string out = ::testing::internal::GetCapturedStdout();
  auto close_at = out.find("[Orlix] 🔒 Window close requested, creating backup...\n");
  auto first_ok = out.find("[Orlix] ✅ Backup created successfully\n", close_at);
  auto destroyed_at = out.find("[Orlix] 🔒 Window destroyed, creating backup...\n", first_ok);
  auto second_ok = out.find("[Orlix] ✅ Backup created successfully\n", destroyed_at);
  EXPECT_NE(close_at, std::string::npos) << out;
  EXPECT_NE(first_ok, std::string::npos) << out;
  EXPECT_NE(destroyed_at, std::string::npos) << out;
  EXPECT_NE(second_ok, std::string::npos) << out;
  auto backup = lad.orlix_dir() / "orlix.db.backup";
  ASSERT_TRUE(std::filesystem::exists(backup));
  EXPECT_EQ(db::check_db_integrity(backup).kind, db::IntegrityStatus::Kind::Healthy);
}
