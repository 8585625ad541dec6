#pragma once
// Events of AI tagging and of the model download, named once with their payloads.
#include <cstdint>
#include <optional>
#include <string>

#include "indexer/events.hpp"
#include "shell/command.hpp"

namespace orlix::ai {

// The count of waiting tagging tasks is declared where the queue's producer side sends it.
using indexer::kAiQueueStatus;

// Bytes of the model received so far and the size expected (0 when unknown).
struct ModelDownloadProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};
inline auto describe(std::type_identity<ModelDownloadProgress>) {
  return record<ModelDownloadProgress>("ModelDownloadProgress", field("downloaded", &ModelDownloadProgress::downloaded),
                                       field("total", &ModelDownloadProgress::total));
}
inline constexpr shell::EventDef<ModelDownloadProgress> kAiModelDownloadProgress{"ai_model_download_progress"};

// How a model download ended: `ok` with `enabled` (tagging switched on without a restart),
// or not `ok` with the failure's `error`.
struct ModelDownloadDone {
  bool ok = false;
  std::optional<bool> enabled;
  std::optional<std::string> error;
};
inline auto describe(std::type_identity<ModelDownloadDone>) {
  return record<ModelDownloadDone>("ModelDownloadDone", field("ok", &ModelDownloadDone::ok),
                                   omit_empty("enabled", &ModelDownloadDone::enabled),
                                   omit_empty("error", &ModelDownloadDone::error));
}
inline constexpr shell::EventDef<ModelDownloadDone> kAiModelDownloadDone{"ai_model_download_done"};

const shell::CommandTable& ai_events();

}  // namespace orlix::ai
