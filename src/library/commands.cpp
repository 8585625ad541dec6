#include "library/commands.hpp"

#include "library/asset_loader.hpp"

namespace orlix::library {

namespace {

std::expected<AssetPage, std::string> page(shell::DataCall& call, PageRequest request) {
  return query_asset_page(call.conn, request);
}

std::expected<std::vector<std::int64_t>, std::string> get_asset_ids_by_page(shell::DataCall& call,
                                                                            PageRequest request) {
  return query_page_ids(call.conn, request);
}

std::expected<AssetRecord, std::string> get_asset_details(shell::DataCall& call, std::int64_t asset_id) {
  return load_asset_details(call.conn, asset_id);
}

std::expected<std::vector<AssetRecord>, std::string> get_assets_details(shell::DataCall& call,
                                                                        std::vector<std::int64_t> asset_ids) {
  return load_assets_details(call.conn, asset_ids);
}

}  // namespace

const shell::CommandTable& library_commands() {
  static const shell::CommandTable table = [] {
    shell::CommandTable t("library");
    t.data<&page>("page", {{"request", "PageRequest: filter, sort, limit (at most 10000 used), cursor"}});
    t.data<&get_asset_ids_by_page>("get_asset_ids_by_page",
                                   {{"request", "PageRequest; limit and cursor are not used"}});
    t.data<&get_asset_details>("get_asset_details", {{"assetId"}});
    t.data<&get_assets_details>("get_assets_details", {{"assetIds", "ids; answered in this order, each once"}});
    return t;
  }();
  return table;
}

}  // namespace orlix::library
