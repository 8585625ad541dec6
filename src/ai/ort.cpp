/*
 * Runs a model through ONNX Runtime, loaded with dlopen and called through numbered places in its
 * function table. The first call to runtime() loads the library, checks its version and creates
 * the environment; that outcome is kept for the whole process. open_session sets the options,
 * creates a session and copies the input names; Session::run wraps the caller's floats as a tensor
 * and copies the result out. Calls that return a status go through Runtime::failed, which turns it
 * into text and frees it, and scope guards release the short-lived runtime objects.
 */
#include "ai/ort.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string_view>

#include "platform/known_folders.hpp"

namespace orlix::ai::ort {

namespace {

// Opaque runtime objects; only pointers to them cross the boundary.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;

// The library's entry object: the function table for an API version, and the version text.
struct ApiBase {
  const void* (*get_api)(std::uint32_t version);
  const char* (*get_version_string)();
};

// These two belong together with the Entry numbers below: moving to another API version means
// checking all three.
constexpr std::uint32_t kApiVersion = 22;
constexpr std::string_view kVersionPrefix = "1.22";

// Places of the entries we call in the function table of API version 22.
enum Entry : std::size_t {
  // A wrong number still compiles and calls a different function, so each must match the entry's
  // position in the runtime's OrtApi struct.
  kGetErrorMessage = 2,
  kCreateEnv = 3,
  kCreateSession = 7,
  kRun = 9,
  kCreateSessionOptions = 10,
  kSetSessionGraphOptimizationLevel = 23,
  kSetIntraOpNumThreads = 24,
  kSessionGetInputCount = 30,
  kSessionGetInputName = 36,
  kCreateTensorWithDataAsOrtValue = 49,
  kIsTensor = 50,
  kGetTensorMutableData = 51,
  kGetTensorElementType = 60,
  kGetTensorShapeElementCount = 64,
  kGetTensorTypeAndShape = 65,
  kCreateCpuMemoryInfo = 69,
  kAllocatorFree = 76,
  kGetAllocatorWithDefaultOptions = 78,
  kReleaseStatus = 93,
  kReleaseMemoryInfo = 94,
  kReleaseSession = 95,
  kReleaseValue = 96,
  kReleaseTensorTypeAndShapeInfo = 99,
  kReleaseSessionOptions = 100,
};

constexpr int kLoggingError = 3;           // warnings and below stay quiet
constexpr int kGraphOptimizationAll = 99;  // every graph optimisation
constexpr int kElementFloat = 1;           // 32-bit float tensors
constexpr int kArenaAllocator = 1;
constexpr int kMemTypeDefault = 0;

struct Runtime {
  const void* const* table = nullptr;
  // An exported symbol of the library, not an entry of the table.
  OrtStatus* (*append_cpu)(OrtSessionOptions*, int use_arena) = nullptr;
  OrtEnv* env = nullptr;

  // Nothing checks Fn against the real entry; the caller must spell the exact C signature, with
  // OrtStatus* as return type where the entry reports errors.
  template <class Fn>
  Fn at(Entry e) const {
    return reinterpret_cast<Fn>(const_cast<void*>(table[e]));
  }
  // The status's message, the status released; empty text for success.
  std::optional<std::string> failed(OrtStatus* status) const {
    if (status == nullptr) return std::nullopt;
    // The message belongs to the status, so it is copied before the status is released.
    std::string text = at<const char* (*)(const OrtStatus*)>(kGetErrorMessage)(status);
    at<void (*)(OrtStatus*)>(kReleaseStatus)(status);
    return text;
  }
};

std::expected<Runtime, std::string> load_runtime() {
  auto path = library_path();
  if (!path) return std::unexpected(path.error());
  // Local symbols: the runtime's own dependencies never leak into the program's namespace.
  void* lib = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    return std::unexpected(std::string("Failed to load ONNX Runtime: ") + (why != nullptr ? why : path->string()));
  }
  auto get_base = reinterpret_cast<const ApiBase* (*)()>(dlsym(lib, "OrtGetApiBase"));
  Runtime rt;
  rt.append_cpu = reinterpret_cast<OrtStatus* (*)(OrtSessionOptions*, int)>(
      dlsym(lib, "OrtSessionOptionsAppendExecutionProvider_CPU"));
  if (get_base == nullptr || rt.append_cpu == nullptr) {
    dlclose(lib);
    return std::unexpected("Failed to load ONNX Runtime: entry points missing in " + path->string());
  }
  const ApiBase* base = get_base();
  const char* version = base != nullptr && base->get_version_string != nullptr ? base->get_version_string() : nullptr;
  // The version must be 1.22 or go on with a dot: "1.22.1" passes, "1.220.0" and "1.23.0" do not.
  if (version == nullptr || !std::string_view(version).starts_with(kVersionPrefix) ||
      (std::string_view(version).size() > kVersionPrefix.size() && version[kVersionPrefix.size()] != '.')) {
    dlclose(lib);
    return std::unexpected(std::string("Unsupported ONNX Runtime version ") + (version != nullptr ? version : "?") +
                           ", expected 1.22");
  }
  rt.table = static_cast<const void* const*>(base->get_api(kApiVersion));
  if (rt.table == nullptr) {
    dlclose(lib);
    return std::unexpected("ONNX Runtime offers no API version 22");
  }
  // One environment for the whole process, as the runtime expects; it lives until exit, and so
  // does the library.
  OrtEnv* env = nullptr;
  if (auto err = rt.failed(rt.at<OrtStatus* (*)(int, const char*, OrtEnv**)>(kCreateEnv)(kLoggingError, "orlix", &env)))
    return std::unexpected(*err);
  rt.env = env;
  return rt;
}

const std::expected<Runtime, std::string>& runtime() {
  // A failed load is kept as well, so later calls get the same error until the process restarts.
  static const std::expected<Runtime, std::string> rt = load_runtime();
  return rt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> library_path() {
  auto dir = platform::resource_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "lib" / "libonnxruntime.so.1";
}

Session::~Session() {
  // session_ is null when open_session failed before creating one; when it is set, the runtime is
  // known to be loaded.
  if (session_ != nullptr) runtime()->at<void (*)(OrtSession*)>(kReleaseSession)(static_cast<OrtSession*>(session_));
}

std::expected<std::unique_ptr<Session>, std::string> open_session(const std::filesystem::path& model) {
  const auto& loaded = runtime();
  if (!loaded) return std::unexpected(loaded.error());
  const Runtime& rt = *loaded;

  OrtSessionOptions* options = nullptr;
  if (auto err = rt.failed(rt.at<OrtStatus* (*)(OrtSessionOptions**)>(kCreateSessionOptions)(&options)))
    return std::unexpected(*err);
  // From here each return releases the options, also the successful one, since the session needs
  // them just while it is created.
  std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> hold(
      options, rt.at<void (*)(OrtSessionOptions*)>(kReleaseSessionOptions));
  if (auto err = rt.failed(rt.at<OrtStatus* (*)(OrtSessionOptions*, int)>(kSetSessionGraphOptimizationLevel)(
          options, kGraphOptimizationAll)))
    return std::unexpected(*err);
  // One thread keeps the work inside an operator on the calling thread instead of a pool.
  if (auto err = rt.failed(rt.at<OrtStatus* (*)(OrtSessionOptions*, int)>(kSetIntraOpNumThreads)(options, 1)))
    return std::unexpected(*err);
  // 0 turns the memory arena off for the CPU provider.
  if (auto err = rt.failed(rt.append_cpu(options, 0))) return std::unexpected(*err);

  std::unique_ptr<Session> out(new Session());
  OrtSession* session = nullptr;
  if (auto err = rt.failed(rt.at<OrtStatus* (*)(OrtEnv*, const char*, const OrtSessionOptions*, OrtSession**)>(
          kCreateSession)(rt.env, model.c_str(), options, &session)))
    return std::unexpected(*err);
  // Handed over at once, so a failure while reading the input names below destroys out and
  // releases the session with it.
  out->session_ = session;

  OrtAllocator* alloc = nullptr;
  // The default allocator belongs to the runtime and is not released here.
  if (auto err = rt.failed(rt.at<OrtStatus* (*)(OrtAllocator**)>(kGetAllocatorWithDefaultOptions)(&alloc)))
    return std::unexpected(*err);
  std::size_t count = 0;
  if (auto err = rt.failed(
          rt.at<OrtStatus* (*)(const OrtSession*, std::size_t*)>(kSessionGetInputCount)(session, &count)))
    return std::unexpected(*err);
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    if (auto err = rt.failed(rt.at<OrtStatus* (*)(const OrtSession*, std::size_t, OrtAllocator*, char**)>(
            kSessionGetInputName)(session, i, alloc, &name)))
      return std::unexpected(*err);
    // The runtime allocated the name, so it is copied and then freed through the same allocator.
    out->inputs_.emplace_back(name);
    (void)rt.failed(rt.at<OrtStatus* (*)(OrtAllocator*, void*)>(kAllocatorFree)(alloc, name));
  }
  return out;
}

// The tensor uses data's memory without a copy, so data must stay alive and unresized until the
// run is over, and the shape's product must not exceed data.size(): {1, 3, n, n} needs 3 x n x n
// floats. No lock is taken here; AiTagger holds its mutex around the call.
std::expected<std::vector<float>, std::string> Session::run(const std::string& input, std::vector<float>& data,
                                                            const std::vector<std::int64_t>& shape) {
  // open_session fills a Session after the load has succeeded, so the result is dereferenced
  // unchecked.
  const Runtime& rt = *runtime();
  OrtMemoryInfo* info = nullptr;
  if (auto err = rt.failed(rt.at<OrtStatus* (*)(int, int, OrtMemoryInfo**)>(kCreateCpuMemoryInfo)(
          kArenaAllocator, kMemTypeDefault, &info)))
    return std::unexpected(*err);
  std::unique_ptr<OrtMemoryInfo, void (*)(OrtMemoryInfo*)> hold_info(
      info, rt.at<void (*)(OrtMemoryInfo*)>(kReleaseMemoryInfo));
  auto release_value = rt.at<void (*)(OrtValue*)>(kReleaseValue);
  OrtValue* tensor = nullptr;
  if (auto err = rt.failed(rt.at<OrtStatus* (*)(const OrtMemoryInfo*, void*, std::size_t, const std::int64_t*,
                                                std::size_t, int, OrtValue**)>(kCreateTensorWithDataAsOrtValue)(
          info, data.data(), data.size() * sizeof(float), shape.data(), shape.size(), kElementFloat, &tensor)))
    return std::unexpected(*err);
  std::unique_ptr<OrtValue, void (*)(OrtValue*)> hold_tensor(tensor, release_value);

  const char* input_names[] = {input.c_str()};
  // The model must name its result "output"; with another name the run fails with the runtime's
  // text.
  const char* output_names[] = {"output"};
  const OrtValue* inputs[] = {tensor};
  // Left null so that the runtime allocates the result; hold_output then owns it.
  OrtValue* output = nullptr;
  if (auto err = rt.failed(
          rt.at<OrtStatus* (*)(OrtSession*, const OrtRunOptions*, const char* const*, const OrtValue* const*,
                               std::size_t, const char* const*, std::size_t, OrtValue**)>(kRun)(
              static_cast<OrtSession*>(session_), nullptr, input_names, inputs, 1, output_names, 1, &output)))
    return std::unexpected(*err);
  std::unique_ptr<OrtValue, void (*)(OrtValue*)> hold_output(output, release_value);

  int is_tensor = 0;
  if (auto err = rt.failed(rt.at<OrtStatus* (*)(const OrtValue*, int*)>(kIsTensor)(output, &is_tensor)))
    return std::unexpected(*err);
  if (is_tensor == 0) return std::unexpected("the model's output is not a tensor");
  OrtTensorTypeAndShapeInfo* shape_info = nullptr;
  if (auto err = rt.failed(rt.at<OrtStatus* (*)(const OrtValue*, OrtTensorTypeAndShapeInfo**)>(kGetTensorTypeAndShape)(
          output, &shape_info)))
    return std::unexpected(*err);
  std::unique_ptr<OrtTensorTypeAndShapeInfo, void (*)(OrtTensorTypeAndShapeInfo*)> hold_shape(
      shape_info, rt.at<void (*)(OrtTensorTypeAndShapeInfo*)>(kReleaseTensorTypeAndShapeInfo));
  int element = 0;
  if (auto err = rt.failed(
          rt.at<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int*)>(kGetTensorElementType)(shape_info, &element)))
    return std::unexpected(*err);
  // Checked before the cast below, since other element types would be read as wrong floats.
  if (element != kElementFloat) return std::unexpected("the model's output is not a float tensor");
  // The count is the product of all dimensions, so a 1 x 512 output gives 512 floats and the batch
  // dimension vanishes.
  std::size_t count = 0;
  if (auto err = rt.failed(rt.at<OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::size_t*)>(
          kGetTensorShapeElementCount)(shape_info, &count)))
    return std::unexpected(*err);
  void* values = nullptr;
  if (auto err = rt.failed(rt.at<OrtStatus* (*)(OrtValue*, void**)>(kGetTensorMutableData)(output, &values)))
    return std::unexpected(*err);
  const auto* f = static_cast<const float*>(values);
  // The values lie in memory owned by output, so they are copied before hold_output releases it on
  // return.
  return std::vector<float>(f, f + count);
}

}  // namespace orlix::ai::ort
