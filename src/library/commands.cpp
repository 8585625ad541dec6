/*
 * Answers the asset library's commands: a handler takes the connection its call carries, passes it
 * with the arguments to a query function and returns that function's value or error text. Some add
 * a step of their own, such as telling the session that a page was answered or refusing an update
 * that touched no row. The table at the end ties the handlers to their command names and argument
 * keys, and is what the shell gets from here.
 */
#include "library/commands.hpp"

#include "db/sql.hpp"
#include "db/startup.hpp"
#include "library/asset_details.hpp"
#include "library/asset_loader.hpp"
#include "library/asset_loader_selection.hpp"

namespace orlix::library {

namespace {

// The session's background reads wait for the first page the page is answered (its rows are
// read by now, whatever the answer), so that they never compete with it.
std::expected<AssetPage, std::string> page(shell::DataCall& call, PageRequest request) {
  // Kept in a variable instead of being unwrapped with ORLIX_TRY, which would return on an error
  // and skip the notice to the session below.
  auto answer = query_asset_page(call.conn, request);
  if (auto session = call.shell.try_state<db::LibrarySession>()) session->first_page_answered();
  return answer;
}

// The listing's ids, or those of a run of its places.
struct IdPlaces {
  PageRequest request;
  std::optional<std::uint64_t> from;
  std::optional<std::uint32_t> count;
};

std::expected<std::vector<std::int64_t>, std::string> get_asset_ids_by_page(shell::DataCall& call, IdPlaces args) {
  // With from 200 and count 50 this asks for places 200 to 249; with neither, for the first
  // 500000. Only an absent value is replaced, so a count of 0 stays 0.
  return query_page_ids(call.conn, args.request, {args.from.value_or(0), args.count.value_or(kMaxListedIds)});
}

std::expected<AssetRecord, std::string> get_asset_details(shell::DataCall& call, std::int64_t asset_id) {
  return load_asset_details(call.conn, asset_id);
}

std::expected<std::vector<AssetRecord>, std::string> get_assets_details(shell::DataCall& call,
                                                                        std::vector<std::int64_t> asset_ids) {
  return load_assets_details(call.conn, asset_ids);
}

std::expected<AggregatedProperties, std::string> get_aggregated_properties(shell::DataCall& call,
                                                                           std::vector<std::int64_t> asset_ids) {
  return aggregate_selection_properties(call.conn, asset_ids);
}

// Bytes as a floating-point number, as the properties panel reads it.
std::expected<double, std::string> calculate_selection_size(shell::DataCall& call,
                                                            std::vector<std::int64_t> asset_ids) {
  // The ids are bound as one JSON text, 3 and 7 as [3,7], so the statement needs a single
  // parameter however many ids are chosen.
  const std::uint64_t bytes = ORLIX_TRY(
      calculate_unique_size(call.conn, kSelectionSizeQuery, {SqlValue(Json(asset_ids).dump())}));
  // A double holds whole numbers exactly up to 2^53, about 9 petabytes; a larger sum would be
  // rounded.
  return static_cast<double>(bytes);
}

std::expected<std::vector<std::string>, std::string> get_asset_types(shell::DataCall& call) {
  return list_asset_types(call.conn);
}

std::expected<std::vector<SourceCheck>, std::string> validate_asset_sources(shell::DataCall& call,
                                                                            std::vector<std::int64_t> asset_ids,
                                                                            std::int64_t project_id) {
  return check_asset_sources(call.conn, asset_ids, project_id);
}

// Stored exactly as given ("" stays ""); the search index follows through the table's trigger.
// An id no asset has is refused, so that the page never shows a description nothing kept.
std::expected<void, std::string> set_asset_description(shell::DataCall& call, std::int64_t asset_id,
                                                       std::string description) {
  // SQLite counts a matched row as changed even when the new text equals the old, so saving an
  // unchanged description succeeds and 0 means that the id matched nothing. A failing statement
  // returns its own text before the comparison.
  if (ORLIX_TRY(db::sql::execute(call.conn, "UPDATE assets SET description = ? WHERE id = ?", description, asset_id)) ==
      0)
    return std::unexpected(std::string("Asset not found"));
  return {};
}

}  // namespace

const shell::CommandTable& library_commands() {
  // Built once, by the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const shell::CommandTable table = [] {
    shell::CommandTable t("library");
    t.data<&page>("page", {{"request", "PageRequest: filter, sort, limit (at most 10000 used), and a cursor or an "
                                       "offset (the first row's 0-based place), not both"}});
    // Here each key is tied to a field of IdPlaces by its member pointer. The plain lists of the
    // other commands follow the order of the handler's parameters after the call, so the two must
    // be changed together.
    t.data<&get_asset_ids_by_page>(
        "get_asset_ids_by_page",
        shell::keys(
            shell::arg("request", &IdPlaces::request, "PageRequest; limit, cursor and offset are not used"),
            shell::arg("from", &IdPlaces::from, "the first id's 0-based place in the listing; 0 when absent"),
            shell::arg("count", &IdPlaces::count, "at most this many ids, never more than the listing's limit")));
    t.data<&get_asset_details>("get_asset_details", {{"assetId"}});
    t.data<&get_assets_details>("get_assets_details", {{"assetIds", "ids; answered in this order, each once"}});
    // The option is set command by command and picks how a connection pool error is worded;
    // commands without it keep the default.
    t.data<&get_aggregated_properties>("get_aggregated_properties", {{"assetIds", "ids; at least one"}},
                                       {.pool_error = shell::PoolError::Bare});
    t.data<&calculate_selection_size>("calculate_selection_size",
                                      {{"assetIds", "ids; shared content packages counted once"}},
                                      {.pool_error = shell::PoolError::Bare});
    t.data<&get_asset_types>("get_asset_types");
    t.data<&validate_asset_sources>("validate_asset_sources",
                                    {{"assetIds", "ids; those of other projects are left out"}, {"projectId"}},
                                    {.pool_error = shell::PoolError::ShortPrefixed});
    t.data<&set_asset_description>("set_asset_description", {{"assetId"}, {"description", "stored as given"}},
                                   {.pool_error = shell::PoolError::Bare});
    return t;
  }();
  return table;
}

}  // namespace orlix::library
