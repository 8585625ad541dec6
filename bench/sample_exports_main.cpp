// sample_exports: writes exported projects for trying the indexer by hand, for the browser
// tests and for the benchmarks, and with --index runs the asset pass over them into the
// library of $LOCALAPPDATA. With --library N it writes no exports and fills that library
// directly with the rows a pass over N assets would leave (pictures for the present previews
// go to --out when given); --link-data makes each project a folder under --out with its link
// data pictures and a stub source file, but no project file. The last line of standard output
// is a JSON summary.
#include <cstdlib>
#include <iostream>
#include <string>

#include "db/connection_setup.hpp"
#include "db/library_init.hpp"
#include "db/library_files.hpp"
#include "db/connection.hpp"
#include "db/statement.hpp"
#include "db/transaction.hpp"
#include "indexer/asset_indexer.hpp"
#include "paths/path_utils.hpp"
#include "registry/project_files.hpp"
#include "registry/registration.hpp"
#include "sample_exports.hpp"
#include "sample_library_fill.hpp"
#include "util/json.hpp"

namespace {

constexpr const char* kUsage =
    "usage: sample_exports --out DIR [--seed N] [--projects N] [--assets N] [--depth N] [--fan-out N]\n"
    "         [--previews N] [--kinds jpg,png,webp,bmp,tga] [--array-tags F] [--object-tags F] [--utf16 F]\n"
    "         [--bom F] [--malformed F] [--path-variants F] [--no-main-preview F] [--shared-keys N]\n"
    "         [--source-files F] [--whole-seconds] [--write-in-place] [--index]\n"
    "       sample_exports --library N [--seed N] [--projects N] [--out DIR [--link-data]]\n";

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << problem << "\n" << kUsage;
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orlix;
  sample::ExportSpec spec;
  std::string out;
  bool index = false;
  bool link_data = false;
  std::int64_t library_assets = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage("missing value after " + arg);
      return argv[++i];
    };
    auto number = [&]() {
      const std::string v = next();
      try {
        return std::stod(v);
      } catch (...) {
        usage("not a number: " + v);
      }
    };
    if (arg == "--out")
      out = next();
    else if (arg == "--seed")
      spec.seed = std::stoull(next());
    else if (arg == "--projects")
      spec.projects = static_cast<int>(number());
    else if (arg == "--assets")
      spec.assets = static_cast<int>(number());
    else if (arg == "--depth")
      spec.depth = static_cast<int>(number());
    else if (arg == "--fan-out")
      spec.fan_out = static_cast<int>(number());
    else if (arg == "--previews")
      spec.previews = static_cast<int>(number());
    else if (arg == "--array-tags")
      spec.array_tags = number();
    else if (arg == "--object-tags")
      spec.object_tags = number();
    else if (arg == "--utf16")
      spec.utf16 = number();
    else if (arg == "--bom")
      spec.bom = number();
    else if (arg == "--malformed")
      spec.malformed = number();
    else if (arg == "--path-variants")
      spec.path_variants = number();
    else if (arg == "--no-main-preview")
      spec.no_main_preview = number();
    else if (arg == "--shared-keys")
      spec.shared_dependency_keys = static_cast<int>(number());
    else if (arg == "--source-files")
      spec.source_files = number();
    else if (arg == "--whole-seconds")
      spec.ms_mtimes = false;
    else if (arg == "--write-in-place")
      spec.write_then_rename = false;
    else if (arg == "--index")
      index = true;
    else if (arg == "--link-data")
      link_data = true;
    else if (arg == "--library")
      library_assets = static_cast<std::int64_t>(number());
    else if (arg == "--kinds") {
      spec.kinds.clear();
      std::string list = next();
      for (std::size_t start = 0; start <= list.size();) {
        const auto comma = list.find(',', start);
        spec.kinds.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else
      usage("unknown argument " + arg);
  }
  if (library_assets >= 0) {
    sample::LibrarySpec lib{.seed = spec.seed, .projects = spec.projects, .assets = library_assets};
    if (link_data && out.empty()) usage("--link-data needs --out");
    if (link_data)
      lib.project_root = std::filesystem::absolute(out);
    else if (!out.empty())
      lib.preview_dir = std::filesystem::path(out) / "previews";
    auto db_path = db::get_db_path();
    if (!db_path) {
      std::cerr << "Cannot open the library: " << db_path.error() << "\n";
      return 1;
    }
    auto conn = db::init_db(*db_path, {.find_project_preview = registry::find_project_preview,
                                       .normalize_path_for_storage = paths::normalize_path_for_storage});
    if (!conn) {
      std::cerr << "Cannot open the library: " << conn.error() << "\n";
      return 1;
    }
    // The library is filled in one transaction whose statements fire triggers: their statement
    // journals stay in memory rather than going to a temporary file page by page (as the
    // program's pooled connections keep them), and the page cache holds the whole library
    // rather than spilling pages to the log and reading them back.
    if (auto r = conn->exec("PRAGMA temp_store = MEMORY; PRAGMA cache_size = -262144"); !r) {
      std::cerr << "Cannot set up the filling connection: " << r.error() << "\n";
      return 1;
    }
    auto filled = sample::fill_library(*conn, lib);
    if (!filled) {
      std::cerr << "Filling the library failed: " << filled.error() << "\n";
      return 1;
    }
    Json folders = Json::array();
    for (const auto& f : filled->project_folders) folders.push_back(f.string());
    std::cout << Json{{"assets", filled->assets},
                      {"tagLinks", filled->tag_links},
                      {"collectionLinks", filled->collection_links},
                      {"projects", filled->project_ids},
                      {"projectFolders", folders}}
                     .dump()
              << std::endl;
    return 0;
  }
  if (out.empty()) usage("--out is required");

  const auto projects = sample::generate_exports(out, spec);
  Json summary = Json::object();
  summary["projects"] = Json::array();
  for (const auto& p : projects)
    summary["projects"].push_back(Json{{"uproject", p.uproject.string()},
                                       {"records", p.records.size()},
                                       {"malformed", p.malformed.size()},
                                       {"assets", p.distinct_assets}});

  if (index) {
    db::MigrationServices services{.find_project_preview = registry::find_project_preview,
                                   .normalize_path_for_storage = paths::normalize_path_for_storage};
    auto db_path = db::get_db_path();
    if (!db_path) {
      std::cerr << "Cannot open the library: " << db_path.error() << "\n";
      return 1;
    }
    auto conn = db::init_db(*db_path, services);
    if (!conn) {
      std::cerr << "Cannot open the library: " << conn.error() << "\n";
      return 1;
    }
    if (auto r = db::init_pooled_connection(*conn); !r) {
      std::cerr << "Cannot set up the library connection: " << r.error() << "\n";
      return 1;
    }
    for (std::size_t i = 0; i < projects.size(); ++i) {
      const std::string uproject = projects[i].uproject.string();
      auto result = indexer::index_project_assets(*conn, uproject, projects[i].uproject.stem().string(), "5.3", {},
                                                  registry::link_data_folder_of(uproject).value_or(""));
      if (!result) {
        std::cerr << "Indexing " << uproject << " failed: " << result.error() << "\n";
        return 1;
      }
      summary["projects"][i]["index"] = Json{{"skipped", result->skipped},
                                             {"updated", result->updated},
                                             {"inserted", result->inserted},
                                             {"deleted", result->deleted},
                                             {"errors", result->errors}};
    }
  }
  std::cout << summary.dump() << std::endl;
  return 0;
}
