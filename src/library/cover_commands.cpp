/*
 * Sets and removes the cover picture of a collection. Both ways of setting one, from a file or
 * from bytes, first make a ReadyCover and then meet in set_cover, which stores it through a pool
 * connection or discards it. Removal prepares no picture and works directly on the connection its
 * call carries.
 */
#include "library/cover_commands.hpp"

#include "library/collection_covers.hpp"
#include "util/expected.hpp"

namespace orlix::library {

namespace {

struct CoverFile {
  std::string collection_id;
  shell::PathText image_path;
};

// A cover is decoded and written before a connection is taken, for the row alone: covers waiting
// for the decode budget hold none of the pool's connections.
std::expected<std::string, std::string> set_cover(shell::Call& call, const std::string& collection_id,
                                                  const ReadyCover& cover) {
  auto set = shell::with_connection(
      call, [&](db::Connection& conn) { return set_ready_cover(conn, collection_id, cover); },
      shell::PoolError::BareTaskFailed);
  // Reached both when no connection could be had and when storing the row failed: the prepared
  // cover would otherwise be left behind with no row naming it. After a success it must stay,
  // since the row now refers to it.
  if (!set) discard_ready_cover(cover);
  return set;
}

std::expected<std::string, std::string> save_collection_cover(shell::Call& call, CoverFile args) {
  // A picture that cannot be made ready ends the call here, before a connection is asked for.
  const ReadyCover cover = ORLIX_TRY(
      ready_cover_from_file(args.collection_id, std::filesystem::path(std::string(args.image_path))));
  return set_cover(call, args.collection_id, cover);
}

std::expected<std::string, std::string> save_collection_cover_bytes(shell::Call& call, std::string collection_id,
                                                                    std::vector<std::uint8_t> image_data) {
  // The view borrows the bytes without copying them; image_data is the handler's own parameter and
  // outlives the call.
  const ReadyCover cover = ORLIX_TRY(ready_cover_from_bytes(
      collection_id, std::string_view(reinterpret_cast<const char*>(image_data.data()), image_data.size())));
  return set_cover(call, collection_id, cover);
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
    // A blocking command's handler gets a call without a connection and asks for one itself, while
    // a data command's finds it in call.conn.
    t.blocking<&save_collection_cover>(
        "save_collection_cover",
        shell::keys(shell::arg("collectionId", &CoverFile::collection_id),
                    shell::arg("imagePath", &CoverFile::image_path, "a picture file, decoded by its extension")),
        options);
    t.blocking<&save_collection_cover_bytes>(
        "save_collection_cover_bytes",
        {{"collectionId"}, {"imageData", "the picture file's bytes: integers 0 to 255, format read from them"}},
        options);
    t.data<&delete_collection_cover>("delete_collection_cover", {{"collectionId"}}, options);
    return t;
  }();
  return table;
}

}  // namespace orlix::library
