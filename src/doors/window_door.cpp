/*
 * Shows the application's page in a GTK window with a WebKit view, and carries traffic between
 * that page and the shell. The page's files and pictures come through two custom URI schemes; its
 * calls arrive as script messages, which are answered at once or later from another thread; shell
 * events go the other way as evaluated script. Widgets are touched on the GTK thread, so work done
 * elsewhere returns through on_gtk_thread. Late work checks the shared alive flag before it
 * touches the door, and the scheme handlers check a shared link that is emptied when the door
 * goes.
 */
#include "doors/window_door.hpp"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include "doors/file_chooser.hpp"
#include "doors/ipc_body.hpp"
#include "doors/policy.hpp"
#include "doors/resize_edges.hpp"
#include "doors/shell_ops.hpp"
#include "doors/url.hpp"
#include "util/json_text.hpp"
#include "util/log.hpp"

namespace orlix::doors {

namespace {

constexpr const char* kAppScheme = "orlix";
constexpr const char* kAssetScheme = "orlix-asset";
constexpr const char* kAppOrigin = "orlix://app/";

// A colour as GTK's style sheets write it ("rgb(8,8,8)").
std::string gdk_rgba_to_string_owned(const GdkRGBA& rgba) {
  gchar* text = gdk_rgba_to_string(&rgba);
  std::string out = text;
  g_free(text);
  return out;
}

// A JavaScript value held for as long as the C++ scope needs it.
struct JscUnref {
  void operator()(JSCValue* v) const {
    if (v != nullptr) g_object_unref(v);
  }
};
using JscRef = std::unique_ptr<JSCValue, JscUnref>;

// Runs a function that on_gtk_thread put on the heap, then frees it. It has to return
// G_SOURCE_REMOVE, since a second run would call a deleted function.
gboolean run_closure(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

// An interface file goes with the page's security policy; a picture without.
enum class PagePolicy { Without, With };

// Answers with status 200 from memory. The stream may be read after this returns, so the body
// moves to a heap string that the GBytes points into and frees with its last reference.
void finish_with_bytes(WebKitURISchemeRequest* request, std::string body, const std::string& mime,
                       PagePolicy policy = PagePolicy::Without) {
  auto* holder = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, holder);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream,
                                                                     static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // The headers are built only for the interface's own files; a picture sent through here keeps
  // the default and gets none.
  if (policy == PagePolicy::With) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kWindowContentSecurityPolicy).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the response hold their own references to what they still need, so the local
  // ones are dropped here.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Answers with a short plain text, which serves as both the body and the reason phrase. The text
// is not copied, so it must outlive the response; the callers pass string literals.
void finish_with_status(WebKitURISchemeRequest* request, int status, const char* text) {
  GInputStream* stream = g_memory_input_stream_new_from_data(text, static_cast<gssize>(strlen(text)), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(strlen(text)));
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_response_set_status(response, status, text);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A picture from disk: the page's engine reads the file itself, a piece at a time, from a
// duplicate of the descriptor that was opened and checked.
void finish_with_file(WebKitURISchemeRequest* request, const platform::OpenedFile& file, const std::string& mime) {
  const int fd = ::dup(file.descriptor());
  if (fd < 0) return finish_with_status(request, 404, "Not Found");
  // TRUE makes the stream the owner of the duplicate, which is closed with it. The read therefore
  // does not depend on how long the caller keeps its own descriptor open.
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.size()));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// What a web context's scheme handlers answer from: the door that made the context, until that
// door goes. The context may outlive it (WebKit holds its own references), and a request that
// arrives then is answered without it.
struct SchemeSource {
  WindowDoor::Impl* door = nullptr;
};
using SchemeLink = std::shared_ptr<SchemeSource>;

// Null once detach has run; a scheme handler must test for that before it uses the door.
WindowDoor::Impl* door_of(gpointer link) { return static_cast<SchemeLink*>(link)->get()->door; }

// Gives the context its own heap copy of the shared link, deleted when the context drops the
// handler. The SchemeSource thus stays readable for a handler even after the door's own copy is
// gone.
void register_scheme(WebKitWebContext* context, const char* scheme, WebKitURISchemeRequestCallback serve,
                     const SchemeLink& link) {
  webkit_web_context_register_uri_scheme(context, scheme, serve, new SchemeLink(link),
                                         [](gpointer p) { delete static_cast<SchemeLink*>(p); });
}

// The words complete the log sentences in on_web_process_terminated, as in "The page's engine
// crashed".
const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was stopped";
  }
  return "stopped";
}

// Lists the kinds of link that may be handed to the desktop. Anything else, such as a file: link,
// is dropped by on_decide_policy without opening.
bool is_external_link(const char* uri) {
  return g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "mailto:") ||
         g_str_has_prefix(uri, "tel:");
}

}  // namespace

// The state behind the door, and the callbacks that GTK and WebKit make into it. Its raw address
// is given to signals, closures and the scheme link, so it must stay in one place, and detach must
// run before it is freed.
struct WindowDoor::Impl {
  shell::Shell& shell;
  const EmbeddedTable& files;
  AssetHandler asset_handler;
  std::function<void(const std::string&, WindowEvent)> window_event;
  // Window and view are borrowed: GTK owns the window, and the view goes with it. Both are null
  // before create_window and again after the window is destroyed, and null is how the other
  // methods tell.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string label;
  std::uint64_t subscription = 0;
  // Context and manager are references of the door's own. The manager's is dropped in detach, the
  // context's at the end of the destructor.
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* manager = nullptr;
  SchemeLink scheme_link = std::make_shared<SchemeSource>();
  // Counts the page's engines: a reply meant for a page whose engine stopped is dropped.
  std::uint64_t page = 0;
  // Set while the page loads again after its engine stopped; a second stop then leaves it.
  bool reloading = false;
  // The last size and maximised state the page was told of.
  int last_width = -1, last_height = -1;
  bool last_maximized = false;
  // Borrowed widgets that die with the window, so the list is cleared whenever the window goes. It
  // stays empty when the window has no strips.
  std::vector<GtkWidget*> edge_zones;
  // Cleared when the window goes, so that late replies and events are dropped.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  Impl(shell::Shell& s, const EmbeddedTable& f) : shell(s), files(f) {}

  // Calls the page's event function with the name and payload written as JSON text, which quotes
  // them for the script: a resize becomes window.__orlixEvent("window:resized", null). An event is
  // lost, not queued, when there is no view or the page has not defined that function yet.
  void push_event(const std::string& name, const Json& payload) {
    if (view == nullptr) return;
    std::string script = fmt::format("window.__orlixEvent && window.__orlixEvent({}, {});", json_text(Json(name)),
                                     json_text(payload));
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  static void serve_app(WebKitURISchemeRequest* request, gpointer link) {
    auto* self = door_of(link);
    if (self == nullptr) return finish_with_status(request, 404, "Not Found");
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto bytes = read_embedded(self->files, path);
    if (!bytes) return finish_with_status(request, 404, "Not Found");
    finish_with_bytes(request, std::move(*bytes), std::string(mime_type_for(path)), PagePolicy::With);
  }

  // Serves a picture by its absolute path. The address is checked and decoded here, the asset
  // handler runs on a blocking worker, and the response is finished back on the GTK thread.
  static void serve_asset(WebKitURISchemeRequest* request, gpointer link) {
    auto* self = door_of(link);
    if (self == nullptr) return finish_with_status(request, 403, "Forbidden");
    // orlix-asset://localhost/<percent-encoded absolute path>
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    constexpr std::string_view kPrefix = "orlix-asset://localhost/";
    if (!uri.starts_with(kPrefix)) return finish_with_status(request, 400, "Bad Request");
    auto rest = uri.substr(kPrefix.size());
    // The query is cut off before decoding, so that an escaped question mark stays part of the
    // name: "a%3Fb.png?v=2" becomes "a%3Fb.png" and then "a?b.png".
    if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
    auto path = percent_decode(rest);
    // A bad escape, an empty path and a door without an asset handler all get the same answer.
    if (!path || path->empty() || !self->asset_handler) return finish_with_status(request, 403, "Forbidden");
    // Reading the file happens off the GTK thread.
    g_object_ref(request);
    self->shell.blocking().post([handler = self->asset_handler, path = std::move(*path), request]() {
      AssetResponse answer = handler(path);
      WindowDoor::on_gtk_thread([answer = std::move(answer), request]() mutable {
        // An opened file is streamed from its descriptor; a 200 without one carries its content in
        // the body. Any other status keeps its number and gets one of two fixed texts.
        if (answer.status == 200 && answer.file)
          finish_with_file(request, *answer.file, answer.content_type);
        else if (answer.status == 200)
          finish_with_bytes(request, std::move(answer.body), answer.content_type);
        else
          finish_with_status(request, answer.status, answer.status == 404 ? "Not Found" : "Forbidden");
        g_object_unref(request);
      });
    });
  }

  // Must run on the GTK thread. The reply takes its own hold on the value, so the local reference
  // is released.
  static void reply_json(WebKitScriptMessageReply* reply, JSCContext* context, const Json& answer) {
    std::string text = json_text(answer);
    JSCValue* value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  // A reply sent from another thread when the answer is ready: the message's reply and context
  // are held until then, and the answer is dropped if the window went away meanwhile or the
  // page that asked is gone with its engine.
  shell::Reply later_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    // The flag is copied as a shared pointer so that it can be read after the door is gone, and it
    // is tested before page, which is read through this. If a call is made while page is 0 and the
    // engine then stops, page becomes 1 and the answer is dropped.
    return [this, reply, context, alive = alive, asked_by = page](shell::CommandResult result) {
      WindowDoor::on_gtk_thread(
          [this, reply, context, alive, asked_by, answer = shell::answer_json(std::move(result))]() {
            if (alive->load() && page == asked_by) reply_json(reply, context, answer);
            // Both references are released whether or not the answer was sent. The returned
            // function must therefore be called no more than once, or they would be released
            // twice.
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
          });
    };
  }

  // Carries out one of the page's window requests and gives the answer as {"ok": ...} or {"err":
  // ...}. An unknown name is refused by the last line, so a new operation needs a branch of its
  // own here.
  Json window_op(const std::string& op) {
    if (window == nullptr) return Json{{"err", "The window is closed"}};
    GtkWindow* w = GTK_WINDOW(window);
    if (op == "minimize") {
      gtk_window_iconify(w);
      return Json{{"ok", nullptr}};
    }
    if (op == "toggleMaximize") {
      if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
      return Json{{"ok", nullptr}};
    }
    if (op == "close") {
      // Asks for the close as a title bar's button would, so on_delete runs and the handler hears
      // CloseRequested.
      gtk_window_close(w);
      return Json{{"ok", nullptr}};
    }
    if (op == "isMaximized") return Json{{"ok", static_cast<bool>(gtk_window_is_maximized(w))}};
    // Lets the page's own title bar move the window. The window manager takes over the drag, and
    // needs the pointer's position on the screen rather than in the page. With no pointer nothing
    // moves, yet the answer is still ok.
    if (op == "startDragging") {
      GdkDisplay* display = gtk_widget_get_display(window);
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (pointer != nullptr) {
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(w, 1, x, y, gtk_get_current_event_time());
      }
      return Json{{"ok", nullptr}};
    }
    return Json{{"err", fmt::format("window.{} not allowed", op)}};
  }

  // A picture upload: {kind: "invoke-bytes", call: "<the call's JSON text>", bytes: Uint8Array}.
  // The bytes are copied out of the typed array as they are, never turned into JSON. None for
  // any other message; the reader's fault for a malformed or too deep upload.
  static std::optional<std::expected<Json, IpcError>> binary_call(JSCValue* value) {
    if (!jsc_value_is_object(value)) return std::nullopt;
    // Each property is a new reference, which JscRef releases on whichever return is taken.
    auto property = [&](const char* name) { return JscRef(jsc_value_object_get_property(value, name)); };
    JscRef kind = property("kind");
    if (!jsc_value_is_string(kind.get())) return std::nullopt;
    char* kind_text = jsc_value_to_string(kind.get());
    const bool bytes_call = kind_text != nullptr && std::string_view(kind_text) == "invoke-bytes";
    g_free(kind_text);
    if (!bytes_call) return std::nullopt;
    JscRef call = property("call");
    JscRef bytes = property("bytes");
    // The element type is checked before the data is read, so a Float32Array, say, is refused
    // rather than taken as raw bytes.
    if (!jsc_value_is_string(call.get()) || !jsc_value_is_typed_array(bytes.get()) ||
        jsc_value_typed_array_get_type(bytes.get()) != JSC_TYPED_ARRAY_UINT8)
      return std::expected<Json, IpcError>(std::unexpected(IpcError{}));
    gsize length = 0;
    const auto* data = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(bytes.get(), &length));
    // The data belongs to the script engine, so it is copied before anything else can run there.
    // An empty array may give a null pointer; the length then counts as 0 and the copy is empty.
    std::vector<std::uint8_t> copied(data, data + (data != nullptr ? length : 0));
    char* call_text = jsc_value_to_string(call.get());
    auto message = read_ipc_binary_call(call_text != nullptr ? call_text : "", std::move(copied));
    g_free(call_text);
    return message;
  }

  static std::string fault_text(const IpcError& error) {
    return error.fault == IpcFault::Malformed ? std::string("malformed message") : ipc_refusal_text(error);
  }

  // Takes every message the page posts. Uploads are tried first, then the message is read as JSON
  // and sorted by its kind: "invoke", "emit" or "window". Each path either replies at once or
  // hands the reply to later_reply, and returns TRUE to say that the message is dealt with.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<Impl*>(data);
    JSCContext* context = jsc_value_get_context(value);
    // Two layers: an empty optional means this is no upload and the JSON path goes on, while a
    // present one holds either the call or the fault to report.
    if (auto call = binary_call(value)) {
      if (!*call) {
        reply_json(reply, context, Json{{"err", fault_text(call->error())}});
        return TRUE;
      }
      Json& message = **call;
      self->shell.invoke(message["cmd"].get<std::string>(), std::move(message["args"]),
                         self->later_reply(reply, context));
      return TRUE;
    }
    char* text = jsc_value_to_json(value, 0);
    // A value with no JSON form, such as undefined, gives no text; "null" stands in so that the
    // reader has something to read.
    auto read = read_ipc_message(text ? text : "null");
    g_free(text);
    // Faults other than Malformed get a text of their own. A malformed message goes on as a null
    // Json, matches no kind below and ends at the general refusal.
    if (!read && read.error().fault != IpcFault::Malformed) {
      reply_json(reply, context, Json{{"err", fault_text(read.error())}});
      return TRUE;
    }
    Json message = read ? std::move(*read) : Json();
    auto kind = message.is_object() ? message.value("kind", std::string()) : std::string();
    if (kind == "invoke" && message.contains("cmd") && message["cmd"].is_string()) {
      // Missing and null arguments both become an empty object, so {kind: "invoke", cmd: "x"} is
      // invoked with {}.
      Json args = message.contains("args") && !message["args"].is_null() ? message["args"] : Json::object();
      self->shell.invoke(message["cmd"].get<std::string>(), std::move(args), self->later_reply(reply, context));
      return TRUE;
    }
    if (kind == "emit" && message.contains("event") && message["event"].is_string()) {
      auto name = message["event"].get<std::string>();
      if (!shell::EventBus::valid_name(name)) {
        reply_json(reply, context, Json{{"err", "invalid event name"}});
        return TRUE;
      }
      // The page is answered before the event goes out, so its reply does not wait for the
      // subscribers.
      reply_json(reply, context, Json{{"ok", nullptr}});
      self->shell.emit(name, message.contains("payload") ? message["payload"] : Json());
      return TRUE;
    }
    if (kind == "window" && message.contains("op") && message["op"].is_string()) {
      auto op = message["op"].get<std::string>();
      // Shell operations share the "window" kind with the plain window ones and must be picked out
      // first, because window_op would refuse them as unknown.
      if (is_shell_operation(op)) {
        // The updater and the restart take their time off the GTK thread.
        answer_shell_operation(self->shell, op, self->later_reply(reply, context));
        return TRUE;
      }
      reply_json(reply, context, self->window_op(op));
      return TRUE;
    }
    reply_json(reply, context, Json{{"err", "malformed message"}});
    return TRUE;
  }

  // Decides on navigations and new windows; FALSE leaves a decision to WebKit's default. Only a
  // navigation within the application's origin passes. A new window is ignored even for the
  // application's own pages.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && g_str_has_prefix(uri, kAppOrigin))
      return FALSE;  // the application's own pages
    // Other sites never open inside the window; links a user follows open in the browser.
    webkit_policy_decision_ignore(decision);
    // The gesture test keeps a script from opening the browser by itself.
    if (uri != nullptr && is_external_link(uri) && webkit_navigation_action_is_user_gesture(action))
      g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    return TRUE;
  }

  // The page's engine stopped (a crash, or its memory ran out): what it had asked for is dropped
  // and the page loads again, once; an engine that stops again while the page loads leaves the
  // window empty rather than loading it for ever.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Counted before the early return, so answers to the old page are dropped even when the engine
    // was stopped on purpose.
    ++self->page;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    if (self->reloading) {
      log::err("[Orlix] ❌ The page's engine {} again while the page loaded; the window stays empty",
               termination_text(reason));
      return;
    }
    log::err("[Orlix] ⚠️ The page's engine {}; loading the page again", termination_text(reason));
    // Stays set until on_load_changed sees the load finish. A second stop before that ends the
    // attempts; one that comes after a finished load gets a new reload.
    self->reloading = true;
    webkit_web_view_reload(view);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<Impl*>(data)->reloading = false;
  }

  // Leaves the window's and the page's signals without this door and closes its window: a door
  // that goes before its window (a failing start, a test that stops half way) leaves nothing
  // that calls back into it.
  void detach() {
    // Comes first, so that a scheme request made from here on is answered without the door.
    scheme_link->door = nullptr;
    if (manager != nullptr) {
      // Handlers are matched by their data pointer, which works because each one was connected
      // with this Impl as its data.
      g_signal_handlers_disconnect_by_data(manager, this);
      g_object_unref(manager);
      manager = nullptr;
    }
    if (window != nullptr) {
      for (GtkWidget* zone : edge_zones) g_signal_handlers_disconnect_by_data(zone, this);
      if (view != nullptr) g_signal_handlers_disconnect_by_data(view, this);
      g_signal_handlers_disconnect_by_data(window, this);
      GtkWidget* closing = window;
      // The fields are emptied before the destroy call, so nothing that runs during it finds a
      // widget that is half gone. As on_destroy is already disconnected, no Destroyed event is
      // sent and the main loop is not told to quit.
      window = nullptr;
      view = nullptr;
      edge_zones.clear();
      gtk_widget_destroy(closing);
    }
  }

  // Runs when the user or window_op closes the window. Returning FALSE lets GTK go on to destroy
  // it, which leads to on_destroy.
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // The window leaves the screen at once; what the close does next (a backup of a large
    // library) happens without it.
    gtk_widget_hide(widget);
    // Sends the hide request to the display now; otherwise it could sit in the buffer while the
    // handler below keeps the GTK thread busy.
    gdk_display_flush(gtk_widget_get_display(widget));
    if (self->window_event) self->window_event(self->label, WindowEvent::CloseRequested);
    return FALSE;  // never held back
  }

  // The end of a window that was closed in the normal way. The flag is cleared before the handler
  // is told, so replies and events still queued are dropped, and ending the main loop makes run
  // return.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->alive->store(false);
    self->view = nullptr;
    self->window = nullptr;
    self->edge_zones.clear();
    if (self->window_event) self->window_event(self->label, WindowEvent::Destroyed);
    gtk_main_quit();
  }

  // The page hears "window:resized" only when the size or the maximised state changed, not on
  // every move of the window.
  void notice_resize() {
    if (window == nullptr) return;
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    bool maximized = gtk_window_is_maximized(GTK_WINDOW(window));
    // A window of 1200 by 800 that is merely moved stops here. One that is maximised goes on, even
    // if its size has not been updated yet.
    if (w == last_width && h == last_height && maximized == last_maximized) return;
    last_width = w;
    last_height = h;
    last_maximized = maximized;
    // A maximised window cannot be resized by its edges, so the strips are hidden and the page
    // gets the pointer there too.
    for (GtkWidget* zone : edge_zones) gtk_widget_set_visible(zone, !maximized);
    push_event("window:resized", Json(nullptr));
  }

  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Impl*>(data)->notice_resize();
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Impl*>(data)->notice_resize();
    return FALSE;
  }

  // Turns a point within a strip into window coordinates and asks which edge it lies on. With a
  // border of 5, x = 2 in the right-hand strip of a window 1000 wide becomes 997. None means that
  // no resize starts there.
  std::optional<ResizeEdge> edge_under(GtkWidget* zone, double x, double y) {
    int wx = 0, wy = 0, w = 0, h = 0;
    gtk_widget_translate_coordinates(zone, window, static_cast<int>(x), static_cast<int>(y), &wx, &wy);
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    return resize_edge_at(wx, wy, w, h, gtk_window_is_maximized(GTK_WINDOW(window)));
  }

  static const char* cursor_name(ResizeEdge e) {
    switch (e) {
      case ResizeEdge::NorthWest: return "nw-resize";
      case ResizeEdge::North: return "n-resize";
      case ResizeEdge::NorthEast: return "ne-resize";
      case ResizeEdge::West: return "w-resize";
      case ResizeEdge::East: return "e-resize";
      case ResizeEdge::SouthWest: return "sw-resize";
      case ResizeEdge::South: return "s-resize";
      case ResizeEdge::SouthEast: return "se-resize";
    }
    return "default";
  }

  static GdkWindowEdge gdk_edge(ResizeEdge e) {
    switch (e) {
      case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
      case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
      case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
      case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
      case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
      case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
      case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
      case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
    }
    return GDK_WINDOW_EDGE_SOUTH_EAST;
  }

  // Picks the cursor again on each move, since one strip can cover an edge and its corners. A null
  // cursor goes back to the one inherited from the parent.
  static gboolean on_zone_motion(GtkWidget* zone, GdkEventMotion* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GdkWindow* gdk_window = gtk_widget_get_window(zone);
    if (gdk_window == nullptr) return FALSE;
    auto edge = self->edge_under(zone, event->x, event->y);
    GdkCursor* cursor = edge ? gdk_cursor_new_from_name(gtk_widget_get_display(zone), cursor_name(*edge)) : nullptr;
    gdk_window_set_cursor(gdk_window, cursor);
    if (cursor != nullptr) g_object_unref(cursor);
    return FALSE;
  }

  static gboolean on_zone_press(GtkWidget* zone, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Only a single press of the main button starts a resize. The extra event GTK sends for a
    // double click has another type and is passed on.
    if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return FALSE;
    auto edge = self->edge_under(zone, event->x, event->y);
    if (!edge) return FALSE;
    // Hands the drag to the window manager, which needs screen coordinates and the time of the
    // press that began it.
    gtk_window_begin_resize_drag(GTK_WINDOW(self->window), gdk_edge(*edge), static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;
  }

  // One thin input-only strip along each edge, over the web view.
  void add_edge_zones(GtkOverlay* overlay) {
    // Taken from EdgeZones' own default, so that the strips are as thick as that type's border.
    constexpr int kBorder = EdgeZones{}.border;
    struct Strip {
      GtkAlign h, v;
      int w, ht;
    };
    // Top, bottom, left, right. FILL stretches a strip along its edge, and -1 sets no minimum in
    // that direction. Two strips overlap in each corner, but either gives the same answer because
    // edge_under works in window coordinates.
    const Strip strips[] = {{GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kBorder},
                            {GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kBorder},
                            {GTK_ALIGN_START, GTK_ALIGN_FILL, kBorder, -1},
                            {GTK_ALIGN_END, GTK_ALIGN_FILL, kBorder, -1}};
    for (const auto& s : strips) {
      GtkWidget* zone = gtk_event_box_new();
      // Without a visible window the strip takes events but paints nothing, so the page shows
      // through.
      gtk_event_box_set_visible_window(GTK_EVENT_BOX(zone), FALSE);
      gtk_widget_set_halign(zone, s.h);
      gtk_widget_set_valign(zone, s.v);
      gtk_widget_set_size_request(zone, s.w, s.ht);
      gtk_widget_add_events(zone, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
      g_signal_connect(zone, "motion-notify-event", G_CALLBACK(&Impl::on_zone_motion), this);
      g_signal_connect(zone, "button-press-event", G_CALLBACK(&Impl::on_zone_press), this);
      gtk_overlay_add_overlay(overlay, zone);
      edge_zones.push_back(zone);
    }
  }
};

// Subscribes before there is a window; events that come earlier than create_window reach
// push_event, find no view and are dropped.
WindowDoor::WindowDoor(shell::Shell& shell, const EmbeddedTable& files) : impl_(std::make_unique<Impl>(shell, files)) {
  auto* impl = impl_.get();
  // The flag is taken now: an event being sent on another thread while the door goes must not
  // read it from the door.
  impl->subscription = shell.events().subscribe(
      [impl, alive = impl->alive](const std::string& name, const Json& payload) {
        // The name and payload are copied because the sender's references may be gone by the time
        // the closure runs. The flag is tested on the GTK thread before impl is used.
        on_gtk_thread([impl, alive, name, payload]() {
          if (alive->load()) impl->push_event(name, payload);
        });
      });
  // Only this door can show the system's open-file dialog.
  (void)shell.manage(make_gtk_file_dialog(impl->alive));
}

// Belongs on the GTK thread, as it may destroy widgets. The flag is cleared first to turn queued
// closures into no-ops, then new events are stopped, then the signals and the window go, and the
// context is released last.
WindowDoor::~WindowDoor() {
  impl_->alive->store(false);
  impl_->shell.events().unsubscribe(impl_->subscription);
  impl_->detach();
  if (impl_->context != nullptr) g_object_unref(impl_->context);
}

// Must succeed before create_window. It returns false when there is no display to open, where
// gtk_init would end the process.
bool WindowDoor::init_toolkit() { return gtk_init_check(nullptr, nullptr); }

// Should be set before the page loads: until then, picture requests are answered with 403.
void WindowDoor::set_asset_handler(AssetHandler handler) { impl_->asset_handler = std::move(handler); }

void WindowDoor::set_window_event_handler(std::function<void(const std::string&, WindowEvent)> handler) {
  impl_->window_event = std::move(handler);
}

// Builds the web context, then the view, then the window around it, and loads the page last, when
// the schemes, the message handler and the signals are all in place. It may be called once the
// toolkit is initialised, and it is refused while a window exists.
std::expected<void, std::string> WindowDoor::create_window(const WindowSpec& spec) {
  auto* impl = impl_.get();
  if (impl->window != nullptr) return std::unexpected(fmt::format("a window labelled `{}` already exists", spec.label));
  impl->label = spec.label;
  if (!spec.browser_args.empty())
    log::out("[Orlix] ℹ️ Browser arguments (kept for reference, not used by WebKitGTK): {}", spec.browser_args);

  // The page's storage lives in a folder of the application's own, not in WebKit's default
  // place, so that it moves with the library folder (and tests keep it in a temporary one);
  // its caches, which can be made again, go where the desktop keeps caches.
  WebKitWebsiteDataManager* data = nullptr;
  if (!spec.data_dir.empty()) {
    std::string base = spec.data_dir.string();
    // With no cache folder given, a data folder "lib/web" has its caches in "lib/web/cache".
    std::string cache = (spec.cache_dir.empty() ? spec.data_dir / "cache" : spec.cache_dir).string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  }
  WebKitWebContext* context = data != nullptr ? webkit_web_context_new_with_website_data_manager(data)
                                              : webkit_web_context_new();
  // The context keeps the data manager alive by itself, so the local reference can go.
  if (data != nullptr) g_object_unref(data);
  impl->context = context;
  impl->scheme_link->door = impl;
  register_scheme(context, kAppScheme, &Impl::serve_app, impl->scheme_link);
  register_scheme(context, kAssetScheme, &Impl::serve_asset, impl->scheme_link);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Both schemes count as secure, so that WebKit does not treat the page or its pictures as
  // insecure content.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  // The page lives at another origin than the pictures, and this lets its scripts make
  // cross-origin requests to the picture scheme.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // The name here and the detail after "::" in the signal must be the same, or messages would not
  // reach on_message. No page is loaded yet, so none can arrive before the connection.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "orlix", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::orlix", G_CALLBACK(&Impl::on_message), impl);
  impl->manager = manager;

  // The context and the manager can only be given while the view is being made, hence the general
  // constructor.
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
  if (view == nullptr) return std::unexpected("cannot create the web view");
  // The first frames, before the page has drawn anything, show the shell's colour rather than
  // the web engine's white.
  GdkRGBA background{};
  // An unreadable colour is logged and then treated like none. A good one is used twice: for the
  // view here, and for the window behind it further down.
  const bool has_background = !spec.background.empty() && gdk_rgba_parse(&background, spec.background.c_str());
  if (!spec.background.empty() && !has_background)
    log::err("[Orlix] ⚠️ The window's background {} is no colour; the toolkit's is kept", spec.background);
  if (has_background) webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), impl);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated), impl);
  g_signal_connect(view, "load-changed", G_CALLBACK(&Impl::on_load_changed), impl);

  // Read when the window is shown: the X11 class hint's name and the Wayland application id.
  if (!spec.app_id.empty()) g_set_prgname(spec.app_id.c_str());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return std::unexpected("cannot create the window");
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  GList* icons = nullptr;
  for (const auto& picture : spec.icons) {
    // A negative size is raised to 0 before the conversion, as it would otherwise wrap to a huge
    // number. A picture 16 pixels wide must have 16 * 16 * 4 = 1024 bytes.
    const auto side = static_cast<std::size_t>(std::max(picture.size, 0));
    if (side == 0 || picture.rgba.size() != side * side * 4) {
      log::err("[Orlix] ⚠️ A picture of the window's icon is not {0} x {0} RGBA pixels; it is left out",
               picture.size);
      continue;
    }
    GBytes* bytes = g_bytes_new(picture.rgba.data(), picture.rgba.size());
    // Eight bits per channel with alpha, and rows of size * 4 bytes without padding, which is what
    // the length check above ensures. The picture holds its own reference to the bytes.
    icons = g_list_append(icons, gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, picture.size,
                                                           picture.size, picture.size * 4));
    g_bytes_unref(bytes);
  }
  if (icons != nullptr) {
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    // The window has taken its own references, so the list and the local ones are released.
    g_list_free_full(icons, g_object_unref);
  }
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  GdkGeometry geometry{};
  geometry.min_width = spec.min_width;
  geometry.min_height = spec.min_height;
  // Only the minimum size is marked as set; the other fields of the geometry are ignored.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations);
  gtk_widget_set_name(window, spec.label.c_str());
  if (has_background) {
    GtkCssProvider* css = gtk_css_provider_new();
    // Doubled braces come out as single ones: "window { background-color: rgb(8,8,8); }".
    const std::string rule = fmt::format("window {{ background-color: {}; }}", gdk_rgba_to_string_owned(background));
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
  impl->window = window;
  // A decorated window gets its resize borders from its frame, and one of fixed size needs none,
  // so the strips are added only to a resizable window without decorations.
  if (spec.resizable && !spec.decorations) impl->add_edge_zones(GTK_OVERLAY(overlay));
  gtk_container_add(GTK_CONTAINER(window), overlay);
  g_signal_connect(window, "delete-event", G_CALLBACK(&Impl::on_delete), impl);
  g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), impl);
  g_signal_connect(window, "configure-event", G_CALLBACK(&Impl::on_configure), impl);
  g_signal_connect(window, "window-state-event", G_CALLBACK(&Impl::on_window_state), impl);

  impl->window = window;
  impl->view = WEBKIT_WEB_VIEW(view);
  // The origin already ends in a slash, so spec.url is given without one. An empty url leads to
  // "/", which serve_app answers with the index page.
  std::string url = std::string(kAppOrigin) + spec.url;
  webkit_web_view_load_uri(impl->view, url.c_str());
  gtk_widget_show_all(window);
  return {};
}

// Blocks until on_destroy ends the main loop.
void WindowDoor::run() { gtk_main(); }

// Runs fn on the default main context. A caller that is already on the GTK thread inside the loop
// has it run before this returns; while the loop runs, a call from another thread is queued. The
// heap copy is freed by run_closure.
void WindowDoor::on_gtk_thread(std::function<void()> fn) {
  g_main_context_invoke(nullptr, &run_closure, new std::function<void()>(std::move(fn)));
}

// Borrowed pointers, null before create_window succeeds and after the window is gone; callers must
// neither release nor keep them.
GtkWidget* WindowDoor::window() const { return impl_->window; }
WebKitWebView* WindowDoor::view() const { return impl_->view; }

}  // namespace orlix::doors
