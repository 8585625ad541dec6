#pragma once
// The commands of AI tagging: re-tagging a project, a selection or a filter, clearing the 'ai'
// tags, the model's status and its download; and the switch that turns tagging on.
#include <filesystem>
#include <memory>

#include "db/pool.hpp"
#include "shell/command.hpp"

namespace orlix::ai {

const shell::CommandTable& ai_commands();

// The model and vocabulary the tagger is built from: the installed model (else where it would
// be) and resources/tags.json in the resource folder. Empty paths where a folder cannot be had.
struct TaggerPaths {
  std::filesystem::path model;
  std::filesystem::path vocabulary;
};
TaggerPaths tagger_paths();

// Builds the tagger from the installed model and `vocabulary` and, when it is enabled, starts
// the writer and a start-up pass: the hot enable after a model download. Answers whether
// tagging was switched on (or already was).
bool enable_after_download(shell::Shell& shell, std::shared_ptr<db::DbPool> pool,
                           const std::filesystem::path& vocabulary);

}  // namespace orlix::ai
