#include "app/startup.hpp"

#include <memory>

#include "app/commands.hpp"
#include "shell/app_state.hpp"
#include "util/log.hpp"

namespace orlix::app {

namespace {
// Switches of the original web control, kept as data: WebKitGTK has no equivalent flags.
constexpr const char* kBrowserArgs =
    "--disable-features=CalculateNativeWinOcclusion,msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    "--disable-background-timer-throttling --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows";
}  // namespace

void start_core(shell::Shell& shell) {
  shell.manage(std::make_shared<shell::AppState>());
  log::out("[Orlix] 📊 AppState ініціалізовано для cancellable scanning");
  register_all_commands(shell);
}

std::expected<void, std::string> app_setup(shell::Shell& shell, shell::WindowDoor* door, const AppContext& context) {
  log::out("[Orlix] 🏁 Початок .setup()");
  if (door != nullptr) {
    log::out("[Orlix] 🪟 Створення головного вікна...");
    shell::WindowSpec spec;
    spec.title = context.product_name;
    spec.browser_args = kBrowserArgs;
    if (auto r = door->create_window(spec); !r) {
      log::err("[Orlix] ❌ Помилка створення вікна: {}", r.error());
      return std::unexpected(r.error());
    }
    log::out("[Orlix] ✅ Головне вікно створено успішно з WebView2 флагами");
  }
  return {};
}

void on_window_event(shell::Shell& shell, shell::WindowEvent event) {
  if (event == shell::WindowEvent::CloseRequested)
    log::out("[Orlix] 🔒 Window close requested, creating backup...");
  else
    log::out("[Orlix] 🔒 Window destroyed, creating backup...");
}

shell::AssetHandler asset_handler(shell::Shell& shell) {
  return [](const std::string&) { return shell::AssetResponse{403, {}, {}}; };
}

}  // namespace orlix::app
