#pragma once
// The image model's files in the models folder, the resource manifest that names the current
// model, the model status the page asks for at start, and the model download.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/record.hpp"

namespace orlix::shell {
class Shell;
}

namespace orlix::ai {

inline constexpr std::string_view kModelFileName = "clip_visual_int8.onnx";

// <local application data>/Orlix/models, created with its parents when missing.
std::expected<std::filesystem::path, std::string> models_dir();
std::expected<std::filesystem::path, std::string> model_version_path();
// The model file's path when the file exists.
std::optional<std::filesystem::path> installed_model_path();
// The version file's content trimmed of white space; none when missing, unreadable or not UTF-8.
std::optional<std::string> read_installed_model_version();

struct ResourceEntry {
  std::string version;
  std::string url;
  std::string sha256;
  std::uint64_t size = 0;
};
struct ResourcesManifest {
  ResourceEntry model_clip;
};

// The manifest text, strictly: members in any order, unknown members ignored, a repeated one, a
// missing required one, a text that is no string or a `size` that is no integer from 0 to 2^64-1
// refused, nothing but white space after the document.
std::expected<ResourcesManifest, std::string> read_resources_manifest(std::string_view text);

// The HTTP client the model's requests go through, handed in by the program (it knows the
// address rules); tests hand in the same one.
struct HttpLimits {
  long connect_timeout_s = 0;
  long total_timeout_s = 0;        // 0: none
  long low_speed_bytes_per_s = 0;  // with `low_speed_time_s`: abort below this rate...
  long low_speed_time_s = 0;       // ...kept up for this long
  std::uint64_t cap_without_length = 0;
};
struct HttpSink {
  std::function<std::expected<void, std::string>(std::optional<std::uint64_t> content_length)> started;
  std::function<std::expected<void, std::string>(std::string_view chunk)> chunk;
};
struct HttpFailure {
  enum class Stage { Request, Status, Body };
  Stage stage = Stage::Request;
  long status = 0;         // Stage::Status
  bool too_large = false;  // Stage::Body: more bytes than announced or allowed
  std::string text;
};
using HttpGet =
    std::function<std::expected<void, HttpFailure>(const std::string& url, const HttpLimits&, const HttpSink&)>;

// Where the manifest is fetched from and how, and the label vocabulary a downloaded model is
// used with; managed by the shell.
struct ModelEndpoint {
  std::string manifest_url;  // empty: no download endpoint configured
  HttpGet get;
  std::filesystem::path vocabulary{};  // resources/tags.json beside the program
};

// "200 OK", "404 Not Found", "599 <unknown status code>".
std::string status_text(long code);

std::expected<ResourcesManifest, std::string> fetch_resources_manifest(const ModelEndpoint& endpoint);

// What a build without a label vocabulary says of AI tagging: it cannot tag, whatever model it has.
inline constexpr const char* kNoVocabulary = "AI tagging is not available in this build: it has no label vocabulary";

// `unavailable`, present only when tagging cannot work in this build, says why; the page then
// fetches nothing.
struct ModelStatus {
  bool present = false;
  std::optional<std::string> installed_version;
  std::optional<std::string> latest_version;
  bool update_available = false;
  std::optional<std::uint64_t> size;
  std::optional<std::string> unavailable;
};
inline auto describe(std::type_identity<ModelStatus>) {
  return record<ModelStatus>("ModelStatus", field("present", &ModelStatus::present),
                             field("installed_version", &ModelStatus::installed_version),
                             field("latest_version", &ModelStatus::latest_version),
                             field("update_available", &ModelStatus::update_available),
                             field("size", &ModelStatus::size), omit_empty("unavailable", &ModelStatus::unavailable));
}

// Whether the vocabulary the tagger needs is there: a regular file (through links).
bool vocabulary_present(const std::filesystem::path& vocabulary);

// Every failure becomes data: no model, no version, no manifest. Without the vocabulary the
// manifest is not fetched: nothing is offered, and `unavailable` says why.
ModelStatus model_status(const ModelEndpoint& endpoint, const std::filesystem::path& vocabulary);

// Whether an update is offered: installed and latest texts differ (both trimmed); no installed
// version offers one only when the model is missing; no manifest offers none.
bool update_available(bool present, const std::optional<std::string>& installed,
                      const std::optional<std::string>& latest);

// Downloads the entry's model into the models folder: streamed, hashed and written chunk by
// chunk with progress events, checked against the digest, then renamed over the model; the
// version file follows. Answers the model's path or the failure's message.
std::expected<std::filesystem::path, std::string> download_model(shell::Shell& shell, const ModelEndpoint& endpoint,
                                                                 const ResourceEntry& entry);

}  // namespace orlix::ai
