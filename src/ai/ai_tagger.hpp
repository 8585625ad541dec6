#pragma once
// The image tagger: one preview picture in, at most seven labels of the vocabulary out, scored
// by the dot product of each label's embedding with the image model's output.
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ai/vocabulary.hpp"

namespace orlix::ai {

namespace ort {
class Session;
}

// The model's picture input among its inputs: the first whose name holds neither
// "input_ids" nor "attention_mask", else the first, else "input".
std::string find_model_input_name(const std::vector<std::string>& inputs);

// The labels that score at least max(best x 0.6, 0.23), best first (ties in list order), at
// most seven. `best` starts at 0 and ignores NaN; an empty embedding scores -0.0.
std::vector<std::string> pick_labels(const std::vector<float>& output, const std::vector<LabelEmbedding>& labels);

class AiTagger {
 public:
  // Disabled (no session, "input", empty lists) when the model or the vocabulary is missing;
  // an error when the vocabulary is unreadable or the runtime refuses the model.
  static std::expected<AiTagger, std::string> create(const std::filesystem::path& model,
                                                     const std::filesystem::path& vocabulary);

  bool enabled() const { return enabled_; }
  const std::string& input_name() const { return input_name_; }

  // The labels for one picture, or the failure's text. May run on several threads at once;
  // model runs are serialised.
  std::expected<std::vector<std::string>, std::string> tag_image(const std::filesystem::path& image_path,
                                                                 std::string_view category_text, bool is_3d) const;

  // The list `tag_image` scores against for this category text and 3-D flag.
  const std::vector<LabelEmbedding>& vocabulary_for(std::string_view category_text, bool is_3d) const;

 private:
  struct Model {
    // Guards session: one image through the model at a time.
    std::mutex mutex;
    std::unique_ptr<ort::Session> session;
    ~Model();
  };
  std::string input_name_ = "input";
  std::shared_ptr<const std::vector<LabelEmbedding>> all_ = std::make_shared<std::vector<LabelEmbedding>>();
  std::shared_ptr<const std::vector<LabelEmbedding>> materials_ = std::make_shared<std::vector<LabelEmbedding>>();
  std::shared_ptr<Model> model_;
  bool enabled_ = false;
};

}  // namespace orlix::ai
