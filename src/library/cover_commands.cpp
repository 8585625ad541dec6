#include "library/cover_commands.hpp"

#include "library/collection_covers.hpp"

namespace orlix::library {

namespace {

struct CoverFile {
  std::string collection_id;
  shell::PathText image_path;
};

std::expected<std::string, std::string> save_collection_cover(shell::DataCall& call, CoverFile args) {
  return save_cover_from_file(call.conn, args.collection_id, std::filesystem::path(std::string(args.image_path)));
}

std::expected<std::string, std::string> save_collection_cover_bytes(shell::DataCall& call, std::string collection_id,
                                                                    std::vector<std::uint8_t> image_data) {
  return save_cover_from_bytes(call.conn, collection_id,
                               std::string_view(reinterpret_cast<const char*>(image_data.data()), image_data.size()));
}

std::expected<void, std::string> delete_collection_cover(shell::DataCall& call, std::string collection_id) {
  return remove_cover(call.conn, collection_id);
}

}  // namespace

const shell::CommandTable& cover_commands() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("covers");
    // These three answer the pool's text alone and put "Task failed: " before a failed task's.
    const shell::CommandOptions options{.pool_error = shell::PoolError::BareTaskFailed};
    t.data<&save_collection_cover>(
        "save_collection_cover",
        shell::keys(shell::arg("collectionId", &CoverFile::collection_id),
                    shell::arg("imagePath", &CoverFile::image_path, "a picture file, decoded by its extension")),
        options);
    t.data<&save_collection_cover_bytes>(
        "save_collection_cover_bytes",
        {{"collectionId"}, {"imageData", "the picture file's bytes: integers 0 to 255, format read from them"}},
        options);
    t.data<&delete_collection_cover>("delete_collection_cover", {{"collectionId"}}, options);
    return t;
  }();
  return table;
}

}  // namespace orlix::library
