#pragma once
// The tagger's label vocabulary, `tags.json`: the general list `all` and the optional surface
// list `materials`, each label with the embedding its score is computed against.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::ai {

struct LabelEmbedding {
  std::string label;
  std::vector<float> embedding;
};

struct TagsFile {
  std::vector<LabelEmbedding> all;
  std::optional<std::vector<LabelEmbedding>> materials;
};

// Reads the whole file's text strictly: an object with "all" (required) and "materials" (a list
// or null), other keys ignored, or an array [all, materials]. Each entry is [label, [numbers]].
// A byte-order mark, bytes that are not UTF-8 (in a label or anywhere else), a repeated key,
// trailing text and nesting beyond the format's depth are refused. The error names the fault
// with its line and column.
std::expected<TagsFile, std::string> read_tags_file(std::string_view text);

}  // namespace orlix::ai
