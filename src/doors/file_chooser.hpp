#pragma once
// The open-file dialog of the window door: GTK's file chooser, shown on the GTK thread while
// the calling worker waits for the user.
#include <atomic>
#include <memory>

#include "shell/file_dialog.hpp"

namespace orlix::doors {

// The dialog as the commands reach it. Once `alive` is false (the window is gone) a waiting
// call answers none, as a cancel does, and new calls show nothing.
std::shared_ptr<shell::FileDialog> make_gtk_file_dialog(std::shared_ptr<std::atomic<bool>> alive);

}  // namespace orlix::doors
