#pragma once
// Events of indexing and of the AI tag writer, named once with their payloads.
#include <cstdint>
#include <string>
#include <vector>

#include "shell/command.hpp"

namespace orlix::indexer {

// The export log named a finished batch: the project file's path exactly as the log wrote it.
inline constexpr shell::EventDef<std::string> kExportBatchDetected{"export-batch-detected"};
// Something in the library changed under the page (a pass, a watched folder): null.
inline constexpr shell::EventDef<std::nullptr_t> kOrlixDataChanged{"orlix-data-changed"};
// An export batch was indexed: the project file's path exactly as received.
inline constexpr shell::EventDef<std::string> kAssetsUpdated{"assets-updated"};
// The queue worker indexed a project: its name.
inline constexpr shell::EventDef<std::string> kProjectIndexed{"project_indexed"};

// The count of tagging tasks waiting, never below 0; sent on every change of the count.
inline constexpr shell::EventDef<std::uint64_t> kAiQueueStatus{"ai_queue_status"};
// What the AI tag writer wrote for one asset.
struct AiTagsAssigned {
  std::int64_t asset_id = 0;
  std::vector<std::string> tags;  // in the order written
};
inline auto describe(std::type_identity<AiTagsAssigned>) {
  return record<AiTagsAssigned>("AiTagsAssigned", field("assetId", &AiTagsAssigned::asset_id),
                                field("tags", &AiTagsAssigned::tags));
}
inline constexpr shell::EventDef<AiTagsAssigned> kAiTagsAssigned{"ai_tags_assigned"};

}  // namespace orlix::indexer
