#include "doors/file_chooser.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "util/utf8.hpp"

namespace orlix::doors {
namespace {

struct Pending {
  // Guards done and path.
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> path;

  void finish(std::optional<std::string> chosen) {
    {
      std::lock_guard lock(mutex);
      if (done) return;
      done = true;
      path = std::move(chosen);
    }
    cv.notify_all();
  }
};

// "*.[jJ][pP][gG]": GTK's patterns are case-sensitive, the extensions are matched in any case.
std::string any_case_pattern(const std::string& ext) {
  std::string pattern = "*.";
  for (const char c : ext) {
    const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const char upper = static_cast<char>(lower >= 'a' && lower <= 'z' ? lower - 'a' + 'A' : lower);
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    }
  }
  return pattern;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<std::shared_ptr<Pending>*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = utf8::lossy_per_invalid_part(name);
      g_free(name);
    }
  }
  (*pending)->finish(std::move(chosen));
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_pending(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); }

void show_chooser(const shell::FileFilter& filter, const std::shared_ptr<Pending>& pending) {
  // No owner window, title, folder or name: the toolkit's defaults apply.
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  GtkFileFilter* gtk_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
  for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(ext).c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
  // A response ends the dialog whatever closes it: the buttons, Escape or the window manager.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new std::shared_ptr<Pending>(pending),
                        &free_pending, GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace

std::shared_ptr<shell::FileDialog> make_gtk_file_dialog(std::shared_ptr<std::atomic<bool>> alive) {
  auto dialog = std::make_shared<shell::FileDialog>();
  dialog->open_file = [alive](const shell::FileFilter& filter) -> std::optional<std::string> {
    if (!alive->load()) return std::nullopt;
    auto pending = std::make_shared<Pending>();
    // Queued on the main context rather than invoked: an invoke from a thread that can take
    // the context for a moment (between two iterations of the loop) would build the dialog on
    // this worker.
    auto* show = new std::function<void()>([filter, pending, alive] {
      if (!alive->load()) return pending->finish(std::nullopt);
      show_chooser(filter, pending);
    });
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        show, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    std::unique_lock lock(pending->mutex);
    // The worker would otherwise wait for ever if the window went while the dialog was up.
    while (!pending->done) {
      if (!alive->load()) return std::nullopt;
      pending->cv.wait_for(lock, std::chrono::milliseconds(200));
    }
    return pending->path;
  };
  return dialog;
}

}  // namespace orlix::doors
