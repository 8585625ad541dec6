#include "doors/single_instance.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <charconv>
#include <cstdint>
#include <system_error>
#include <thread>
#include <utility>

#include "util/log.hpp"

namespace orlix::doors {

namespace {

// The object path GApplication exports an application id at: "/" and the id with its dots
// turned into slashes.
std::string object_path_of(const std::string& app_id) {
  std::string path = "/" + app_id;
  for (char& c : path)
    if (c == '.') c = '/';
  return path;
}

bool name_has_owner(GDBusConnection* bus, const std::string& name, int timeout_ms) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  if (answer == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  return owned != FALSE;
}

// The data key under which the application keeps the startup id of the start it is activated for.
constexpr const char* kStartupIdKey = "orlix-startup-id";

GApplicationClass* base_class = nullptr;

// A plain GApplication drops the platform data an activation brings: the one override keeps its
// startup id for the "activate" handler, which runs right after.
void keep_startup_id(GApplication* app, GVariant* platform_data) {
  const char* id = nullptr;
  if (platform_data == nullptr || !g_variant_lookup(platform_data, "desktop-startup-id", "&s", &id)) id = nullptr;
  g_object_set_data_full(G_OBJECT(app), kStartupIdKey, id != nullptr ? g_strdup(id) : nullptr, g_free);
  base_class->before_emit(app, platform_data);
}

GType application_type() {
  static const GType type = g_type_register_static_simple(
      G_TYPE_APPLICATION, "OrlixSingleInstance", sizeof(GApplicationClass),
      +[](gpointer klass, gpointer) {
        base_class = G_APPLICATION_CLASS(g_type_class_peek_parent(klass));
        G_APPLICATION_CLASS(klass)->before_emit = keep_startup_id;
      },
      sizeof(GApplication), nullptr, GTypeFlags{});
  return type;
}

// The time of the user's action that a startup id carries after "_TIME", or 0 (none).
std::uint32_t time_of_startup_id(std::string_view id) {
  const auto at = id.rfind("_TIME");
  if (at == std::string_view::npos) return 0;
  const std::string_view digits = id.substr(at + 5);
  std::uint32_t time = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  return ec == std::errc() && end == digits.data() + digits.size() ? time : 0;
}

// The startup id a launcher gave this start. The toolkit takes DESKTOP_STARTUP_ID out of the
// environment as it opens the display, and keeps it on the display.
const char* startup_id_of_this_start() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) return gdk_x11_display_get_startup_notification_id(display);
#endif
  return g_getenv("DESKTOP_STARTUP_ID");
}

enum class Asked { Raised, NoAnswer, Gone };

// Asks the start that owns the id to raise its window ("Activate", which GApplication answers
// from its main loop, so a start that is stuck does not answer).
Asked ask_to_raise(GDBusConnection* bus, const std::string& app_id, int timeout_ms) {
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  if (const char* startup = startup_id_of_this_start(); startup != nullptr && *startup != '\0')
    g_variant_builder_add(&platform, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, app_id.c_str(), object_path_of(app_id).c_str(), "org.freedesktop.Application", "Activate",
      g_variant_new("(a{sv})", &platform), nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  if (answer != nullptr) {
    g_variant_unref(answer);
    return Asked::Raised;
  }
  const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
  g_clear_error(&error);
  return timed_out ? Asked::NoAnswer : Asked::Gone;
}

}  // namespace

SingleInstance SingleInstance::claim(const std::string& app_id, std::chrono::milliseconds answer_within) {
  SingleInstance self;
  self.app_id_ = app_id;
  const int timeout_ms = static_cast<int>(answer_within.count());
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    log::out("[Orlix] ℹ️ No session bus ({}): a second start cannot raise this window",
             error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    return self;
  }
  // Asked before registering: a registration beside a start that does not answer would wait
  // for it far longer than a user waits for a window.
  if (name_has_owner(bus, app_id, timeout_ms)) {
    switch (ask_to_raise(bus, app_id, timeout_ms)) {
      case Asked::Raised:
        g_object_unref(bus);
        self.outcome_ = Outcome::Raised;
        return self;
      case Asked::NoAnswer:
        g_object_unref(bus);
        self.outcome_ = Outcome::Refused;
        self.text_ =
            "Another Orlix View is running but does not answer: it may be busy or stuck. Wait for it, or end it, and "
            "start Orlix View again.";
        return self;
      case Asked::Gone: break;  // it ended meanwhile: this start is the first
    }
  }
  g_object_unref(bus);
  auto* app = G_APPLICATION(g_object_new(application_type(), "application-id", app_id.c_str(), "flags",
                                         G_APPLICATION_DEFAULT_FLAGS, nullptr));
  if (!g_application_register(app, nullptr, &error)) {
    log::out("[Orlix] ⚠️ Cannot register {} on the session bus: {}", app_id,
             error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    g_object_unref(app);
    return self;
  }
  if (g_application_get_is_remote(app)) {
    // Another start took the id between the question and the registration.
    g_application_activate(app);
    if (GDBusConnection* conn = g_application_get_dbus_connection(app))
      (void)g_dbus_connection_flush_sync(conn, nullptr, nullptr);
    g_object_unref(app);
    self.outcome_ = Outcome::Raised;
    return self;
  }
  if (g_application_get_dbus_connection(app) == nullptr) {
    // GApplication goes on as a lone application when it finds no bus.
    g_object_unref(app);
    return self;
  }
  self.app_ = app;
  return self;
}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept { *this = std::move(other); }

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
  if (this == &other) return *this;
  release();
  outcome_ = other.outcome_;
  text_ = std::move(other.text_);
  app_id_ = std::move(other.app_id_);
  app_ = std::exchange(other.app_, nullptr);
  // The handler holds the object it was connected for: connected again for this one.
  std::function<void(const std::string&)> raise = std::move(other.raise_);
  if (other.handler_ != 0 && app_ != nullptr) g_signal_handler_disconnect(app_, other.handler_);
  other.handler_ = 0;
  if (raise) on_raise(std::move(raise));
  return *this;
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::on_raise(std::function<void(const std::string&)> raise) {
  raise_ = std::move(raise);
  if (app_ == nullptr || handler_ != 0) return;
  handler_ = g_signal_connect(app_, "activate", G_CALLBACK(+[](GApplication* app, gpointer data) {
                                auto* self = static_cast<SingleInstance*>(data);
                                const auto* id = static_cast<const char*>(
                                    g_object_get_data(G_OBJECT(app), kStartupIdKey));
                                log::out("[Orlix] 🪟 Another start asked for the window: it is raised");
                                if (self->raise_) self->raise_(id != nullptr ? id : "");
                              }),
                              this);
}

void raise_window(GtkWindow* window, const std::string& startup_id) {
  if (startup_id.empty()) {
    gtk_window_present(window);
    return;
  }
  // Sets the window's user time from the id and, the window being shown, tells the launcher
  // that the start it announced is complete.
  gtk_window_set_startup_id(window, startup_id.c_str());
  const std::uint32_t time = time_of_startup_id(startup_id);
  gtk_window_present_with_time(window, time != 0 ? time : GDK_CURRENT_TIME);
}

void SingleInstance::release() {
  if (app_ == nullptr) return;
  if (handler_ != 0) g_signal_handler_disconnect(app_, handler_);
  handler_ = 0;
  if (GDBusConnection* bus = g_application_get_dbus_connection(app_)) {
    // GApplication has no way to give its name up but its end; the bus's own call does it now.
    GVariant* answer = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", app_id_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (answer != nullptr) g_variant_unref(answer);
  }
  g_object_unref(app_);
  app_ = nullptr;
}

void show_refusal(GtkWidget* parent, const std::string& title, const std::string& text, std::function<void()> closed) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent != nullptr ? GTK_WINDOW(parent) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_WARNING,
      GTK_BUTTONS_CLOSE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  if (parent == nullptr) gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  auto* on_closed = new std::function<void()>(std::move(closed));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, int, gpointer data) {
        // The handler's data goes with the dialog: the function is taken first.
        const std::function<void()> fn = *static_cast<std::function<void()>*>(data);
        gtk_widget_destroy(GTK_WIDGET(d));
        if (fn) fn();
      }),
      on_closed, +[](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      static_cast<GConnectFlags>(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

namespace {

constexpr const char* kStoppingInterface = "com.orlix.view.Stopping";
constexpr const char* kStoppingXml =
    "<node><interface name='com.orlix.view.Stopping'><method name='Hurry'/></interface></node>";

}  // namespace

struct StopService::Impl {
  std::string name;
  std::function<void()> hurry;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(method, "Hurry") == 0 && self->hurry) self->hurry();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void run() {
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    guint object = 0, owned = 0;
    GDBusNodeInfo* info = nullptr;
    if (bus != nullptr) {
      info = g_dbus_node_info_new_for_xml(kStoppingXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&Impl::on_call, nullptr, nullptr, {}};
      if (info != nullptr)
        object = g_dbus_connection_register_object(bus, object_path_of(name).c_str(), info->interfaces[0], &vtable,
                                                   this, nullptr, nullptr);
      if (object != 0)
        owned = g_bus_own_name_on_connection(bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                             nullptr);
    }
    g_clear_error(&error);
    g_main_loop_run(loop);
    if (owned != 0) g_bus_unown_name(owned);
    if (object != 0) g_dbus_connection_unregister_object(bus, object);
    if (info != nullptr) g_dbus_node_info_unref(info);
    if (bus != nullptr) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
  }
};

void StopService::start(const std::string& app_id, std::function<void()> hurry) {
  if (impl_ != nullptr) return;
  impl_ = new Impl;
  impl_->name = app_id + ".Stopping";
  impl_->hurry = std::move(hurry);
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  try {
    impl_->thread = std::thread([impl = impl_] { impl->run(); });
  } catch (const std::system_error& e) {
    log::out("[Orlix] ⚠️ A later start cannot ask this stop to hurry: {}", e.what());
  }
}

StopService::~StopService() {
  if (impl_ == nullptr) return;
  if (impl_->thread.joinable()) {
    // Queued on the service's own context, so that a quit before its loop runs is not lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        impl_->loop, nullptr);
    g_source_attach(quit, impl_->context);
    g_source_unref(quit);
    impl_->thread.join();
  }
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
  delete impl_;
}

bool ask_stop_to_hurry(const std::string& app_id, std::chrono::milliseconds answer_within) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  const std::string name = app_id + ".Stopping";
  GVariant* answer = g_dbus_connection_call_sync(bus, name.c_str(), object_path_of(name).c_str(), kStoppingInterface,
                                                 "Hurry", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                 static_cast<int>(answer_within.count()), nullptr, nullptr);
  g_object_unref(bus);
  if (answer == nullptr) return false;
  g_variant_unref(answer);
  return true;
}

void refusal_dialog(const std::string& title, const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE, "%s",
                                             title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  (void)gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace orlix::doors
