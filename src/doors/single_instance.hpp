#pragma once
// One window per user: the first start owns the application id on the session bus (GApplication)
// and raises its window when another start asks; a later start asks it to, and ends. Where there
// is no session bus, or the first start does not answer, a start says so (refusal_dialog).
#include <chrono>
#include <functional>
#include <string>

typedef struct _GApplication GApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace orlix::doors {

class SingleInstance {
 public:
  enum class Outcome {
    First,    // this start opens the window (on the bus, or with no bus to ask)
    Raised,   // the running start was asked to raise its window; this one ends
    Refused,  // a running start holds the id and does not answer (`text` says so)
  };

  // Claims `app_id` (com.orlix.view) on the session bus. A running start must answer within
  // `answer_within`. Call after the toolkit is up, on its thread.
  static SingleInstance claim(const std::string& app_id, std::chrono::milliseconds answer_within);

  SingleInstance() = default;
  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&& other) noexcept;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  Outcome outcome() const { return outcome_; }
  const std::string& text() const { return text_; }
  // This start holds the id on a session bus (a later start will find it).
  bool on_bus() const { return app_ != nullptr; }

  // While this start is the first: `raise` runs on the toolkit's thread each time a later start
  // asks, with that start's startup id (its DESKTOP_STARTUP_ID; empty when it had none), which
  // the raised window completes (see `raise_window`).
  void on_raise(std::function<void(const std::string& startup_id)> raise);
  // Gives the id up (the window has closed and the stop's copy follows), so that a start from now
  // on opens a window of its own at once rather than asking this one.
  void release();

 private:
  Outcome outcome_ = Outcome::First;
  std::string text_;
  GApplication* app_ = nullptr;
  std::string app_id_;
  std::function<void(const std::string&)> raise_;
  unsigned long handler_ = 0;
};

// Brings `window` forward for a later start: completes that start's startup notification, so
// that its launcher stops showing it as busy, and raises the window with the time of the click
// the id carries ("..._TIME<n>"), which focus-stealing prevention weighs; without an id, now.
void raise_window(GtkWindow* window, const std::string& startup_id);

// Tells the user why this start cannot open a window, in a dialog titled `title` that stays until it
// is closed; the caller has written the same text on standard error. For a start with no window
// and no loop of its own: it runs the toolkit until the dialog is closed.
void refusal_dialog(const std::string& title, const std::string& text);

// The same dialog over the window `parent`, from the loop that runs it: shown at once and painted
// by that loop (never by a loop of its own inside one of the loop's callbacks); `closed` runs on
// the toolkit's thread when the user closes it. Call on the toolkit's thread.
void show_refusal(GtkWidget* parent, const std::string& title, const std::string& text, std::function<void()> closed);

// While a stopping process lives: it owns `app_id` + ".Stopping" on the session bus, where a start
// that waits for the library asks it to hurry ("Hurry"); `hurry` then runs on a thread of its own.
// Nothing when there is no bus.
class StopService {
 public:
  StopService() = default;
  ~StopService();
  StopService(const StopService&) = delete;
  StopService& operator=(const StopService&) = delete;
  void start(const std::string& app_id, std::function<void()> hurry);

 private:
  struct Impl;
  Impl* impl_ = nullptr;
};

// Asks the stopping process of `app_id` to hurry; false when none answered.
bool ask_stop_to_hurry(const std::string& app_id, std::chrono::milliseconds answer_within);

}  // namespace orlix::doors
