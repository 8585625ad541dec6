/*
 * Turns one preview picture into a short list of labels. Creation reads the vocabulary, opens the
 * model session and finds the input to feed; when a file is missing it hands back a tagger that
 * refuses to tag. Tagging picks a label list, decodes, resizes and crops the picture, runs the
 * model and ranks the labels by dot product. Copies of a tagger share the lists and the session,
 * so one mutex serialises their model runs.
 */
#include "ai/ai_tagger.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "ai/ort.hpp"
#include "ai/picture.hpp"
#include "platform/file_ops.hpp"

namespace orlix::ai {

namespace {

constexpr std::size_t kMaxLabels = 7;
constexpr float kFloor = 0.23f;
constexpr float kRatio = 0.6f;

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

}  // namespace

// Defined here, where ai/ort.hpp makes ort::Session complete; the header has just a forward
// declaration, which unique_ptr cannot delete.
AiTagger::Model::~Model() = default;

std::string find_model_input_name(const std::vector<std::string>& inputs) {
  for (const auto& name : inputs)
    if (name.find("input_ids") == std::string::npos && name.find("attention_mask") == std::string::npos) return name;
  return inputs.empty() ? "input" : inputs.front();
}

std::vector<std::string> pick_labels(const std::vector<float>& output, const std::vector<LabelEmbedding>& labels) {
  std::vector<float> scores;
  scores.reserve(labels.size());
  float best = 0.0f;
  for (const auto& l : labels) {
    float s = -0.0f;
    // A length mismatch is not an error: just the common leading part is multiplied.
    const std::size_t n = std::min(output.size(), l.embedding.size());
    for (std::size_t k = 0; k < n; ++k) s += output[k] * l.embedding[k];
    scores.push_back(s);
    if (!std::isnan(s) && s > best) best = s;
  }
  // A best score of 0.5 gives a threshold of 0.30; a best of 0.3 would give 0.18, so the floor of
  // 0.23 applies.
  const float threshold = std::max(best * kRatio, kFloor);
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < scores.size(); ++i)
    if (scores[i] >= threshold) kept.push_back(i);  // NaN never compares true
  // Equal scores keep vocabulary order; NaN was dropped above, so the comparison stays a valid
  // ordering.
  std::stable_sort(kept.begin(), kept.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  if (kept.size() > kMaxLabels) kept.resize(kMaxLabels);
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (std::size_t i : kept) out.push_back(labels[i].label);
  return out;
}

std::expected<AiTagger, std::string> AiTagger::create(const std::filesystem::path& model,
                                                      const std::filesystem::path& vocabulary) {
  AiTagger tagger;
  // Missing files are not an error: the default tagger has enabled_ false and a null model_, so
  // callers must check enabled().
  if (!platform::metadata_readable(model) || !platform::metadata_readable(vocabulary)) return tagger;

  // The vocabulary is read before the model is touched: a bad one fails quickly.
  auto text = platform::read_whole_file(vocabulary);
  if (!text) return std::unexpected("Failed to open tags.json: " + text.error().message);
  auto file = read_tags_file(*text);
  if (!file) return std::unexpected("Failed to parse tags.json: " + file.error());

  auto session = ort::open_session(model);
  if (!session) return std::unexpected(session.error());
  tagger.input_name_ = find_model_input_name((*session)->inputs());
  tagger.all_ = std::make_shared<const std::vector<LabelEmbedding>>(std::move(file->all));
  tagger.materials_ = std::make_shared<const std::vector<LabelEmbedding>>(
      file->materials ? std::move(*file->materials) : std::vector<LabelEmbedding>{});
  tagger.model_ = std::make_shared<Model>();
  tagger.model_->session = std::move(*session);
  tagger.enabled_ = true;
  return tagger;
}

const std::vector<LabelEmbedding>& AiTagger::vocabulary_for(std::string_view category_text, bool is_3d) const {
  if (materials_->empty()) return *all_;
  // Flat assets get the material list; a 3-D asset gets it when its category says so: "Brush
  // Textures" matches, "Props" gets the full list.
  if (!is_3d) return *materials_;
  const std::string l = lower(category_text);
  if (l.find("material") != std::string::npos || l.find("texture") != std::string::npos ||
      l.find("brush") != std::string::npos)
    return *materials_;
  return *all_;
}

std::expected<std::vector<std::string>, std::string> AiTagger::tag_image(const std::filesystem::path& image_path,
                                                                         std::string_view category_text,
                                                                         bool is_3d) const {
  if (!enabled_) return std::unexpected("AiTagger is disabled");
  const auto& labels = vocabulary_for(category_text, is_3d);
  auto picture = decode_picture(image_path);
  if (!picture) return std::unexpected(picture.error());
  auto plan = plan_resize(picture->width, picture->height);
  if (!plan) return std::unexpected(plan.error());
  auto crop = resample_crop(*picture, *plan);
  if (!crop) return std::unexpected(crop.error());
  // Frees the decoded pixels before waiting for the lock, so waiting threads do not hold full-size
  // pictures.
  picture->pixels = {};
  std::vector<float> tensor = to_tensor(*crop);

  std::lock_guard lock(model_->mutex);
  auto output = model_->session->run(input_name_, tensor, {1, 3, kSide, kSide});
  if (!output) return std::unexpected(output.error());
  return pick_labels(*output, labels);
}

}  // namespace orlix::ai
