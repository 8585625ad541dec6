#include "library/preview_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "db/sql.hpp"
#include "indexer/ai_queue.hpp"
#include "indexer/derived_values.hpp"
#include "indexer/events.hpp"
#include "library/asset_previews.hpp"
#include "paths/path_utils.hpp"
#include "platform/file_ops.hpp"
#include "shell/file_dialog.hpp"
#include "util/ascii.hpp"
#include "util/expected.hpp"
#include "util/log.hpp"

namespace orlix::library {

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kDialogExtensions = {"jpg", "jpeg", "png", "webp", "bmp", "tga"};

// Which text of a picture's path goes into `preview_path`.
enum class StoredForm { Normalised, VerbatimStripped };

std::expected<void, std::string> store_preview_path(db::Connection& conn, std::int64_t asset_id,
                                                    const std::optional<std::string>& path) {
  ORLIX_TRY_WITH(db::sql::execute(conn, "UPDATE assets SET preview_path = ? WHERE id = ?", path, asset_id),
                 "Failed to update preview_path: {}");
  return {};
}

std::expected<void, std::string> store_preview_count(db::Connection& conn, std::int64_t asset_id,
                                                     const std::string& folder) {
  const std::int64_t count = indexer::count_preview_images(folder);
  ORLIX_TRY_WITH(db::sql::execute(conn, "UPDATE assets SET preview_count = ? WHERE id = ?", count, asset_id),
                 "Failed to update preview_count: {}");
  return {};
}

// The stored main preview; a failed read counts as none.
std::optional<std::string> main_preview(db::Connection& conn, std::int64_t asset_id) {
  auto row = db::sql::first_row(conn, "SELECT preview_path FROM assets WHERE id = ?", asset_id);
  if (!row || row->column_is_null(0)) return std::nullopt;
  return row->column_text(0);
}

// The asset's name, read into a value: the statement is reset before the caller goes on.
std::expected<std::string, std::string> asset_name(db::Connection& conn, std::int64_t asset_id) {
  auto row = ORLIX_TRY_WITH(db::sql::first_row(conn, "SELECT name FROM assets WHERE id = ?", asset_id),
                            "Asset not found: {}");
  return ORLIX_TRY_WITH(db::sql::text_column(row, 0), "Asset not found: {}");
}

// The asset's folder for an add, made when missing; a link on its way is refused.
std::expected<AssetFolder, std::string> folder_for_change(db::Connection& conn, std::int64_t asset_id) {
  if (auto folder = resolve_asset_meta_dir(conn, asset_id); !folder)
    return std::unexpected(fmt::format("Failed to get asset paths: {}. Please reindex the project.", folder.error()));
    // GCC 12 takes the folder's descriptor for maybe uninitialized where it inlines the move out of
    // the optional: a false positive of its -Wmaybe-uninitialized (the optional is empty or whole).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  auto folder = ORLIX_TRY(open_asset_meta_dir(conn, asset_id, MissingFolder::Make));
  return std::move(*folder);
#pragma GCC diagnostic pop
}

struct AddedPreview {
  std::string stored;
  std::string file_name;
  std::vector<std::string> listing;
};

// Steps shared by both adds once the picture is decoded: square and new file without the
// library, then on a connection of the pool taken for these writes alone: main preview while
// there is none, recount, `also`; then the listing. A picture that waits for the decode budget
// or is cut down holds no connection meanwhile. The new file is removed again when the row
// cannot be updated, so that a failed add leaves nothing behind.
template <class Also>
std::expected<AddedPreview, std::string> add_decoded(shell::Call& call, std::int64_t asset_id, const std::string& name,
                                                     const AssetFolder& folder, Picture picture, StoredForm form,
                                                     const Also& also) {
  const Picture square = crop_preview_square(std::move(picture));
  const std::string target = ORLIX_TRY(write_new_preview(square, folder, name));
  AddedPreview added;
  added.stored = form == StoredForm::Normalised ? paths::normalize_path_for_storage(target)
                                                : strip_verbatim_prefix(target);
  added.file_name = fs::path(target).filename().string();
  auto stored = shell::with_connection(
      call,
      [&](db::Connection& conn) -> std::expected<void, std::string> {
        const auto current = main_preview(conn, asset_id);
        if (!current || current->empty()) ORLIX_TRY(store_preview_path(conn, asset_id, added.stored));
        ORLIX_TRY(store_preview_count(conn, asset_id, folder.text));
        also(conn, added);
        return {};
      },
      shell::PoolError::Bare);
  if (!stored) {
    if (::unlinkat(folder.fd.get(), added.file_name.c_str(), 0) != 0)
      log::err("[add_asset_preview] ⚠️ Failed to remove the new preview {}: {}", target, std::strerror(errno));
    return std::unexpected(stored.error());
  }
  added.listing = list_asset_previews(folder.fd.get(), folder.text);
  return added;
}

// Where an add goes: the asset's name and its folder, read on a connection given back before
// the picture is decoded.
struct PreviewTarget {
  std::string name;
  AssetFolder folder;
  std::int64_t project_id = 0;
  std::string type{};
};

std::expected<std::vector<std::string>, std::string> get_asset_previews(shell::DataCall& call, std::int64_t asset_id) {
  const auto folder = ORLIX_TRY_WITH(open_asset_meta_dir(call.conn, asset_id, MissingFolder::None),
                                     "Failed to get asset paths: {}");
  if (!folder) return std::vector<std::string>{};
  return list_asset_previews(folder->fd.get(), folder->text);
}

std::expected<void, std::string> set_asset_preview(shell::DataCall& call, std::int64_t asset_id,
                                                   shell::PathText preview_text) {
  const std::string& preview_path = preview_text;
  if (!platform::metadata_readable(preview_path))
    return std::unexpected(fmt::format("Preview file does not exist: {}", preview_path));
  // The main preview is shown as a picture: a folder, a FIFO or a text file would break the
  // grid for good. A place outside the asset's folder is allowed.
  std::error_code ec;
  if (!fs::is_regular_file(preview_path, ec) || !has_picture_extension(fs::path(preview_path).filename().string()))
    return std::unexpected(fmt::format("Preview file is not a picture: {}", preview_path));
  const std::string stored = paths::normalize_path_for_storage(preview_path);
  ORLIX_TRY(store_preview_path(call.conn, asset_id, stored));
  const std::string folder = ORLIX_TRY_WITH(resolve_asset_meta_dir(call.conn, asset_id),
                                            "Failed to get asset paths: {}");
  if (platform::metadata_readable(folder)) ORLIX_TRY(store_preview_count(call.conn, asset_id, folder));
  log::out("[set_asset_preview] ✅ Updated preview for asset {}: {}", asset_id, stored);
  return {};
}

std::expected<std::vector<std::string>, std::string> add_asset_preview(shell::Call& call, std::int64_t asset_id,
                                                                       shell::PathText image_text) {
  const std::string& image_path = image_text;
  const PreviewTarget to = ORLIX_TRY(shell::with_connection(
      call,
      [&](db::Connection& conn) -> std::expected<PreviewTarget, std::string> {
        std::string name = ORLIX_TRY(asset_name(conn, asset_id));
        return PreviewTarget{std::move(name), ORLIX_TRY(folder_for_change(conn, asset_id))};
      },
      shell::PoolError::Bare));
  if (!platform::metadata_readable(image_path))
    return std::unexpected(fmt::format("Source image does not exist: {}", image_path));
  auto picture = platform::decode_picture_file(image_path);
  if (!picture) {
    const char* prefix = picture.error().stage == platform::DecodeFailure::Stage::Open ? "Failed to open image: "
                                                                                       : "Failed to decode image: ";
    return std::unexpected(prefix + picture.error().message);
  }
  auto added = ORLIX_TRY(add_decoded(call, asset_id, to.name, to.folder, std::move(*picture), StoredForm::Normalised,
                                     [](db::Connection&, const AddedPreview&) {}));
  log::out("[add_asset_preview] ✅ Added preview for asset {}: {}", asset_id, added.file_name);
  return std::move(added.listing);
}

// Whether tagging treats the asset as a 3-D one, by its type text.
bool is_3d_type(const std::string& type) {
  const std::string lower = ascii::to_lower(type);
  for (const char* word : {"staticmesh", "skeletalmesh", "anim", "level", "map", "blueprint", "phys", "sequencer"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// What the body of the bytes command takes from `AiState`, copied before it starts.
struct AiCopies {
  std::optional<indexer::AiSender> sender;
  std::shared_ptr<indexer::AiPending> pending;
  std::shared_ptr<indexer::QueuedIds> queued_ids;
};

void queue_for_tagging(shell::Shell& shell, db::Connection& conn, AiCopies& ai, std::int64_t asset_id,
                       std::int64_t project_id, const std::string& type, const std::string& preview_path) {
  if (!ai.sender || !ai.queued_ids || ai.queued_ids->count(asset_id) > 0) return;
  indexer::AiTask task;
  task.asset_id = asset_id;
  task.preview_path = preview_path;
  task.project_id = project_id;
  task.category = "Other";
  if (auto row = db::sql::first_row(conn, "SELECT COALESCE(asset_group, 'Other') FROM assets WHERE id = ?", asset_id))
    task.category = row->column_text(0);
  task.is_3d = is_3d_type(type);
  // Counted only once sent: a task that never reached the writer is never waited for.
  if (!ai.sender->send(std::move(task))) return;
  ai.queued_ids->insert(asset_id);
  if (ai.pending) indexer::add_pending(*ai.pending, 1, &shell.events());
}

std::expected<std::vector<std::string>, std::string> add_asset_preview_bytes(shell::Call& call, std::int64_t asset_id,
                                                                             std::vector<std::uint8_t> image_data) {
  auto state = call.shell.state<indexer::AiState>();
  AiCopies ai;
  // The lock's holder names the site as the indexing command does, so one message tells of it.
  ai.sender = ORLIX_TRY(indexer::clone_sender(*state, "index_project"));
  ai.pending = state->pending_count;
  ai.queued_ids = state->queued_ids;
  const PreviewTarget to = ORLIX_TRY(shell::with_connection(
      call,
      [&](db::Connection& conn) -> std::expected<PreviewTarget, std::string> {
        PreviewTarget to;
        {
          // Read into values and let the statement go before the folder is opened.
          auto row = ORLIX_TRY_WITH(
              db::sql::first_row(conn,
                                 "SELECT a.name, a.project_id, COALESCE(a.asset_type, 'Unknown') FROM assets a "
                                 "WHERE a.id = ?",
                                 asset_id),
              "Asset not found: {}");
          to.name = ORLIX_TRY_WITH(db::sql::text_column(row, 0), "Asset not found: {}");
          to.project_id = row.column_int64(1);
          to.type = row.column_text(2);
        }
        to.folder = ORLIX_TRY(folder_for_change(conn, asset_id));
        return to;
      },
      shell::PoolError::Bare));
  const std::string_view bytes(reinterpret_cast<const char*>(image_data.data()), image_data.size());
  Picture picture = ORLIX_TRY_WITH(platform::decode_picture_bytes(bytes), "Failed to load image from memory: {}");
  auto added = ORLIX_TRY(
      add_decoded(call, asset_id, to.name, to.folder, std::move(picture), StoredForm::VerbatimStripped,
                  [&](db::Connection& conn, const AddedPreview& added) {
                    queue_for_tagging(call.shell, conn, ai, asset_id, to.project_id, to.type, added.stored);
                  }));
  log::out("[add_asset_preview_bytes] ✅ Added preview for asset {}: {}", asset_id, added.file_name);
  return std::move(added.listing);
}

// Only a picture directly in the asset's folder may be deleted: a regular file (not a link),
// whose folder is the asset's folder once both are resolved, with a picture extension.
bool belongs_to_folder(const std::string& preview_path, const std::string& folder) {
  struct stat st {};
  if (::lstat(preview_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const fs::path path(preview_path);
  if (!has_picture_extension(path.filename().string())) return false;
  std::error_code a, b;
  const fs::path parent = fs::canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), a);
  const fs::path own = fs::canonical(folder, b);
  return !a && !b && parent == own;
}

const shell::EventDef<std::int64_t> kAssetUpdated{"asset_updated"};

std::expected<void, std::string> delete_asset_preview(shell::DataCall& call, std::int64_t asset_id,
                                                      shell::PathText preview_text) {
  const std::string& preview_path = preview_text;
  if (!platform::metadata_readable(preview_path))
    return std::unexpected(fmt::format("Preview file does not exist: {}", preview_path));
  // The folder is opened before anything is deleted, so the path can be judged against it, and
  // the file is removed by its name in that folder: a link on the way leads nowhere else.
  if (auto folder = resolve_asset_meta_dir(call.conn, asset_id); !folder)
    return std::unexpected(fmt::format("Failed to get asset paths: {}. Please reindex the project.", folder.error()));
  auto opened = open_asset_meta_dir(call.conn, asset_id, MissingFolder::None);
  if (!opened) return std::unexpected(opened.error());
  const std::string name = fs::path(preview_path).filename().string();
  if (!*opened || !belongs_to_folder(preview_path, (*opened)->text) ||
      platform::entry_kind_at((*opened)->fd.get(), name) != platform::EntryKind::File)
    return std::unexpected(fmt::format("Preview file does not belong to asset {}", asset_id));
  const AssetFolder& folder = **opened;
  if (::unlinkat(folder.fd.get(), name.c_str(), 0) != 0)
    return std::unexpected(
        fmt::format("Failed to delete preview file: {}", std::error_code(errno, std::generic_category()).message()));
  ORLIX_TRY(store_preview_count(call.conn, asset_id, folder.text));
  if (main_preview(call.conn, asset_id) == std::optional<std::string>(preview_path)) {
    std::optional<std::string> next;
    if (auto first = first_listed_preview(folder.fd.get(), folder.text))
      next = paths::normalize_path_for_storage(*first);
    ORLIX_TRY(store_preview_path(call.conn, asset_id, next));
  }
  log::out("[delete_asset_preview] ✅ Deleted preview for asset {}: {}", asset_id, preview_path);
  if (auto emitted = shell::emit_event(call.shell, kAssetUpdated, asset_id); !emitted)
    log::err("[delete_asset_preview] ⚠️ Failed to emit asset_updated event: {}", emitted.error());
  return {};
}

std::expected<std::optional<std::string>, std::string> open_image_file_dialog(shell::Call& call) {
  auto dialog = call.shell.try_state<shell::FileDialog>();
  if (!dialog || !dialog->open_file)
    return std::unexpected(std::string("File dialog not available here: choose the file in the page"));
  return dialog->open_file(shell::FileFilter{"Images", kDialogExtensions});
}

}  // namespace

const shell::CommandTable& preview_commands() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("previews");
    const shell::CommandOptions bare{.pool_error = shell::PoolError::Bare};
    t.data<&get_asset_previews>("get_asset_previews", {{"assetId"}}, bare);
    t.data<&set_asset_preview>(
        "set_asset_preview",
        {{"assetId"}, {"previewPath", "an existing picture file (jpg, jpeg, png, webp, bmp, tga)"}}, bare);
    t.blocking<&add_asset_preview>(
        "add_asset_preview", {{"assetId"}, {"imagePath", "a picture file: jpg, jpeg, png, webp, bmp or tga"}}, bare);
    t.blocking<&add_asset_preview_bytes>(
        "add_asset_preview_bytes",
        {{"assetId"}, {"imageData", "the picture file's bytes: integers 0 to 255, at most 52428800 of them"}},
        {.emits = {indexer::kAiQueueStatus}});
    t.data<&delete_asset_preview>("delete_asset_preview",
                                  {{"assetId"}, {"previewPath", "a picture directly in the asset's metadata folder"}},
                                  {.emits = {kAssetUpdated}, .pool_error = shell::PoolError::Bare});
    t.blocking<&open_image_file_dialog>("open_image_file_dialog");
    t.event(kAssetUpdated);
    return t;
  }();
  return table;
}

}  // namespace orlix::library
