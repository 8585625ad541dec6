#pragma once
// The image model's runtime, loaded at run time from lib/libonnxruntime.so.1 beside the
// executable. Only the handful of entry points the tagger calls are declared here, at their
// places in the runtime's function table for API version 22; the library must report version
// 1.22 and offer that table, or nothing of it is used.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orlix::ai::ort {

// Where the runtime is looked for: `lib/libonnxruntime.so.1` in the executable's folder.
std::expected<std::filesystem::path, std::string> library_path();

class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The model's input names, in the model's order.
  const std::vector<std::string>& inputs() const { return inputs_; }

  // Runs the model once with one float tensor bound to `input` and answers the output named
  // "output" as floats, flattened in storage order. Not safe to call from two threads at once
  // (the tagger serialises runs under its own lock).
  std::expected<std::vector<float>, std::string> run(const std::string& input, std::vector<float>& data,
                                                     const std::vector<std::int64_t>& shape);

 private:
  friend std::expected<std::unique_ptr<Session>, std::string> open_session(const std::filesystem::path& model);
  Session() = default;
  void* session_ = nullptr;
  std::vector<std::string> inputs_;
};

// A session on the CPU (its memory arena off), full graph optimisation, one intra-op thread.
// Answers the runtime's message, or why the runtime could not be loaded.
std::expected<std::unique_ptr<Session>, std::string> open_session(const std::filesystem::path& model);

}  // namespace orlix::ai::ort
