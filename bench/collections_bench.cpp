// Collections on a large library: 100k assets, 20k collections, 500k memberships. Times the
// tree listing with its unsorted count, the data-version stamp (goal: well under 50 ms, since
// the page asks for it before every reload of the tree) and one add of 50k assets to a
// collection; each the median of a few runs. Before that, the time and peak memory of a cover
// made from an 8000 x 6000 JPEG, beside the bare libvips load, cut, resize and save of the same
// picture (goal: at most 1.2x); each run in a child process so that its peak memory is its own.
//
//   bench_collections [--reps N]      (BENCH_DIR chooses the file system)
//   bench_collections --big N         the big actions instead: 45% of a library of N assets
//                                     (450,000 of 1M) added to a collection, moved to the Trash,
//                                     restored, tagged and taken out of every user collection,
//                                     each beside its best form (the bare set-wise statements of
//                                     the links, flags and search rows with no trigger at all, in
//                                     one transaction, committed; the links and flags alone
//                                     beside it); the goal is at most 1.5x. Then
//                                     half of the library to the Trash and back, called directly
//                                     and through the loopback door, beside the same links
//                                     inserted with no trigger (goal at most 8x), with a write
//                                     made through the door while each runs; last, the Trash
//                                     move's floor: its bare links, flags and search rows with
//                                     no index that holds the flag (goal: ours at most 4x)
//   bench_collections --big N --cache DIR
//                                     the same on a copy of DIR/big-N.db, filled there by the
//                                     first run (a million assets take minutes to fill)
//   bench_collections --stats N [--cache DIR] [--reps R]
//                                     the Properties panel's statistics of a library of N
//                                     assets (the same cached file as --big), each
//                                     get_collection_stats posted to the loopback door as the
//                                     page sends it, median of R runs: three of the six types,
//                                     one type, a search, the Trash, Favorites, Unsorted, a selection of 100 folder
//                                     collections and the whole library; the goal is the
//                                     three-type filter within 0.5 s at 1M
//   bench_collections --migrate N [--cache DIR]
//                                     the start's migration of the same library in the former
//                                     shape (the sort indexes holding the trash flag after the
//                                     key) to today's, with its lines, and its counts and set of
//                                     trashed ids checked against a recount
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <httplib.h>

#include "bench_support.hpp"
#include "db/connection_setup.hpp"
#include "db/sql.hpp"
#include "db/migrations.hpp"
#include "db/transaction.hpp"
#include "db/trash_set.hpp"
#include "doors/embedded.hpp"
#include "doors/serve.hpp"
#include "library.hpp"
#include "library/collection_covers.hpp"
#include "library/stats_commands.hpp"
#include "organize/collections.hpp"
#include "organize/commands.hpp"
#include "organize/membership.hpp"
#include "organize/tags.hpp"
#include "sample_library.hpp"
#include "sample_library_fill.hpp"
#include "temp_env.hpp"

using namespace orlix;
using namespace orlix::bench;
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double median_ms(int reps, F&& f) {
  std::vector<double> ms;
  for (int i = 0; i < reps; ++i) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Tops the sample library up to `collections` collections (user collections nested three deep)
// and `links` memberships, each asset linked to a handful of them.
void top_up(db::Connection& conn, int collections, std::int64_t links, const std::vector<std::int64_t>& assets) {
  const std::int64_t have_collections = must(conn.query_int64("SELECT COUNT(*) FROM collections"));
  const std::int64_t have_links = must(conn.query_int64("SELECT COUNT(*) FROM asset_collections"));
  auto tx = must(db::Transaction::begin(conn, db::Transaction::Kind::Immediate));
  std::vector<std::string> made;
  for (std::int64_t i = have_collections; i < collections; ++i) {
    const std::string id = "bench-" + std::to_string(i);
    std::optional<std::string> parent;
    if (made.size() > 10 && i % 3 != 0) parent = made[static_cast<std::size_t>(i * 7919) % made.size()];
    must(db::sql::execute(conn,
                          "INSERT INTO collections (id, name, parent_id, order_index, type, is_system, created_at, "
                          "updated_at) VALUES (?, ?, ?, ?, 'user', 0, ?, ?)",
                          id, "Collection " + std::to_string(i), parent, static_cast<std::int64_t>(i % 50), i, i));
    made.push_back(id);
  }
  std::int64_t n = have_links;
  for (std::size_t k = 0; n < links; ++k) {
    auto st = must(db::sql::prepare_bound(conn,
                                          "INSERT INTO asset_collections (asset_id, collection_id, added_at) VALUES "
                                          "(?, ?, 0) ON CONFLICT DO NOTHING",
                                          assets[(k * 104729) % assets.size()], made[(k * 31) % made.size()]));
    must(st.run());
    n += conn.changes();
  }
  must(tx.commit());
}

// Runs `work` in a child process: its wall time, its peak resident memory, and its error text
// (empty on success).
struct ChildRun {
  double ms = 0;
  double peak_mb = 0;
  std::string error;
};
template <class Work>
ChildRun in_child(Work&& work) {
  int fds[2];
  if (::pipe(fds) != 0) die("pipe");
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const auto t0 = Clock::now();
    std::string error = work();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const std::string answer = std::to_string(ms) + " " + error;
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  ChildRun run;
  const auto space = answer.find(' ');
  run.ms = std::atof(answer.substr(0, space).c_str());
  run.error = space == std::string::npos ? "child failed" : answer.substr(space + 1);
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

std::string vips_failure(const char* step) {
  std::string text = std::string(step) + ": " + vips_error_buffer();
  vips_error_clear();
  return text;
}

// An 8000 x 6000 JPEG with a gradient in each channel, written by a child process (libvips
// starts its threads in the process that uses it, and the parent forks again afterwards).
std::string write_big_jpeg(const std::filesystem::path& path) {
  if (VIPS_INIT("bench") != 0) return vips_failure("init");
  VipsImage *xy = nullptr, *a = nullptr, *b = nullptr, *rgb = nullptr;
  if (vips_xyz(&xy, 8000, 6000, nullptr) != 0) return vips_failure("xyz");
  VipsImage* bands[3] = {};
  if (vips_extract_band(xy, &a, 0, nullptr) || vips_extract_band(xy, &b, 1, nullptr)) return vips_failure("band");
  bands[0] = a;
  bands[1] = b;
  bands[2] = a;
  VipsImage* joined = nullptr;
  if (vips_bandjoin(bands, &joined, 3, nullptr) || vips_cast(joined, &rgb, VIPS_FORMAT_UCHAR, nullptr))
    return vips_failure("join");
  if (vips_jpegsave(rgb, path.c_str(), "Q", 90, nullptr) != 0) return vips_failure("save");
  return {};
}

// The bare libvips steps of the same cover: load, centre cut, Lanczos3 resize, JPEG save.
std::string bare_cover(const std::filesystem::path& source, const std::filesystem::path& target) {
  if (VIPS_INIT("bench") != 0) return vips_failure("init");
  VipsImage* in = vips_image_new_from_file(source.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (in == nullptr) return vips_failure("load");
  const auto cut = library::cover_cut(static_cast<std::uint32_t>(vips_image_get_width(in)),
                                      static_cast<std::uint32_t>(vips_image_get_height(in)));
  VipsImage *area = nullptr, *small = nullptr;
  if (vips_extract_area(in, &area, static_cast<int>(cut.left), static_cast<int>(cut.top), static_cast<int>(cut.width),
                        static_cast<int>(cut.height), nullptr) != 0)
    return vips_failure("cut");
  if (vips_resize(area, &small, static_cast<double>(cut.out_width) / cut.width, "vscale",
                  static_cast<double>(cut.out_height) / cut.height, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0)
    return vips_failure("resize");
  if (vips_jpegsave(small, target.c_str(), "Q", 85, nullptr) != 0) return vips_failure("save");
  return {};
}

void bench_cover(int reps) {
  test::FreshLibrary lib(test::bench_scratch_base(), "orlix-bench-covers-");
  must(db::sql::execute(lib.conn(),
                        "INSERT INTO collections (id, name, order_index, created_at, updated_at) VALUES ('c', 'C', 0, "
                        "0, 0)"));
  const auto source = lib.root() / "big.jpg";
  if (auto made = in_child([&] { return write_big_jpeg(source); }); !made.error.empty()) die(made.error);

  std::vector<double> cover_ms, bare_ms;
  double cover_peak = 0, bare_peak = 0;
  for (int i = 0; i < reps; ++i) {
    auto bare = in_child([&] { return bare_cover(source, lib.root() / "bare.jpg"); });
    if (!bare.error.empty()) die(bare.error);
    auto cover = in_child([&] {
      auto conn = test::open_db(lib.file());
      auto r = library::save_cover_from_file(conn, "c", source);
      return r ? std::string() : r.error();
    });
    if (!cover.error.empty()) die(cover.error);
    bare_ms.push_back(bare.ms);
    cover_ms.push_back(cover.ms);
    bare_peak = std::max(bare_peak, bare.peak_mb);
    cover_peak = std::max(cover_peak, cover.peak_mb);
  }
  std::sort(cover_ms.begin(), cover_ms.end());
  std::sort(bare_ms.begin(), bare_ms.end());
  const double c = cover_ms[cover_ms.size() / 2], b = bare_ms[bare_ms.size() / 2];
  std::printf("cover from 8000x6000 JPEG: %.0f ms median, peak %.0f MiB; bare libvips %.0f ms, peak %.0f MiB; "
              "ratio %.2fx time, %.2fx memory (goal at most 1.2x)\n",
              c, cover_peak, b, bare_peak, c / b, cover_peak / bare_peak);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The best form of a change: its bare set-wise statements with every trigger of the library
// dropped, committed. Timed are the statements and the commit (the program's change is durable
// too), not the dropping and making again of the triggers. `undo` then takes the library back
// the same bare way, untimed; `before` runs first, untimed, outside the transaction. `search`
// rewrites the search rows of the ids as the change leaves them: timed in the second form, and
// run after the undo too.
struct Bare {
  std::vector<std::string> change;
  std::vector<std::string> undo;
  std::vector<std::string> search;
  std::vector<std::string> before = {};
};
struct BestForms {
  double alone = 0;        // the links and flags
  double with_search = 0;  // and the search rows
};

// Runs one statement, with the ids as its ?1 where it has one.
void run_with_ids(db::Connection& conn, const std::string& sql, const std::string& ids) {
  if (sql.find("?1") == std::string::npos)
    must(db::sql::execute(conn, sql));
  else
    must(db::sql::execute(conn, sql, std::string_view(ids)));
}

double bare_transaction(db::Connection& conn, const std::vector<std::string>& statements, const std::string& ids) {
  must(conn.exec("BEGIN IMMEDIATE"));
  std::vector<std::pair<std::string, std::string>> triggers;
  {
    auto st = must(conn.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'"));
    for (const db::Statement& row : db::sql::Rows(st)) triggers.emplace_back(row.column_text(0), row.column_text(1));
  }
  for (const auto& [name, sql] : triggers) must(conn.exec("DROP TRIGGER " + name));
  auto t0 = Clock::now();
  for (const auto& sql : statements) run_with_ids(conn, sql, ids);
  double took = seconds_since(t0);
  for (const auto& [name, sql] : triggers) must(conn.exec(sql));
  t0 = Clock::now();
  must(conn.exec("COMMIT"));
  return took + seconds_since(t0);
}

double bare_seconds(db::Connection& conn, const Bare& bare, const std::string& ids) {
  for (const auto& sql : bare.before) run_with_ids(conn, sql, ids);
  const double took = bare_transaction(conn, bare.change, ids);
  bare_transaction(conn, bare.undo, ids);
  return took;
}

BestForms best_forms(db::Connection& conn, const Bare& bare, const std::string& ids) {
  auto and_search = [&](std::vector<std::string> statements) {
    statements.insert(statements.end(), bare.search.begin(), bare.search.end());
    return statements;
  };
  BestForms best;
  best.alone = bare_seconds(conn, bare, ids);
  best.with_search = bare_seconds(conn, {and_search(bare.change), and_search(bare.undo), {}, bare.before}, ids);
  return best;
}

// A library of `n` assets, filled afresh; or, with a cache folder, a copy of the one kept there
// (filled and kept by the first run), so that every run starts from the same rows.
struct BigLibrary {
  test::TempLocalAppData app_data{test::bench_scratch_base(), "orlix-bench-big-"};
  db::Connection conn;
};

std::unique_ptr<BigLibrary> big_library(std::int64_t n, const std::optional<std::filesystem::path>& cache) {
  auto lib = std::make_unique<BigLibrary>();
  const auto file = lib->app_data.orlix_dir() / "orlix.db";
  test::QuietStdout quiet;
  auto fill = [&](const std::filesystem::path& target) {
    db::Connection conn = test::migrated(target);
    must(organize::ensure_system_collections(conn));
    sample::LibrarySpec spec;
    spec.assets = n;
    must(sample::fill_library(conn, spec));
    must(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  };
  if (!cache) {
    fill(file);
  } else {
    const auto kept = *cache / fmt::format("big-{}.db", n);
    if (!std::filesystem::exists(kept)) {
      const auto partial = *cache / fmt::format("big-{}.filling.db", n);
      std::filesystem::remove(partial);
      fill(partial);
      std::filesystem::rename(partial, kept);
    }
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::copy_file(kept, file);
  }
  lib->conn = test::migrated(file);
  // Set up as the program's pooled connections are (a commit in WAL mode without a sync).
  must(db::init_pooled_connection(lib->conn));
  return lib;
}

// The same half of the library to the Trash and back as the page sends it: a command posted to
// the loopback door, answered by a pooled connection. Once the change has reported progress, a
// new collection is made through the door as well, and the time it took to answer is printed.
void through_the_door(const std::filesystem::path& file, const std::vector<std::int64_t>& ids,
                      const std::string& ids_json, double inserted) {
  shell::Shell shell{8};
  shell.manage(must(db::DbPool::create(file, {})));
  shell::register_table(shell, organize::organize_commands());
  const doors::EmbeddedTable files{};
  doors::LoopbackDoor door(shell, files, doors::ServeOptions{});
  const int port = must(door.bind());
  std::thread serving([&] { door.run(); });
  const httplib::Headers auth{{"Authorization", "Bearer " + door.token()}};
  auto post = [&](const std::string& body) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(600, 0);
    auto answer = client.Post("/ipc/invoke", auth, body, "application/json");
    if (!answer) die("the door did not answer: " + httplib::to_string(answer.error()));
    if (answer->status != 200 || answer->body.find("\"ok\"") == std::string::npos)
      die(fmt::format("the door answered {}: {}", answer->status, answer->body.substr(0, 300)));
    return answer->body;
  };

  // The first progress report of each change sends one write through the door, answered meanwhile.
  // Guards writer, write_seconds and made.
  std::mutex mutex;
  std::optional<std::thread> writer;
  double write_seconds = -1;
  int made = 0;
  must(shell.events().listen("assets_change_progress", [&](const Json& payload) {
    std::lock_guard lock(mutex);
    if (writer || payload.value("done", 0) >= payload.value("total", 0)) return;
    writer.emplace([&, round = made++] {
      const auto t0 = Clock::now();
      post(fmt::format(R"({{"cmd":"create_collection","args":{{"name":"Made meanwhile {}"}}}})", round));
      write_seconds = seconds_since(t0);
    });
  }));
  auto change = [&](const char* command, double& wrote) {
    write_seconds = -1;
    const auto t0 = Clock::now();
    post(fmt::format(R"({{"cmd":"{}","args":{{"collectionId":"system:trash","assetIds":{}}}}})", command, ids_json));
    const double took = seconds_since(t0);
    std::optional<std::thread> done;
    {
      std::lock_guard lock(mutex);
      done.swap(writer);
    }
    if (done) done->join();
    wrote = write_seconds;
    return took;
  };
  double wrote_in = -1, wrote_out = -1;
  const double to_trash = change("add_assets_to_collection", wrote_in);
  const double back = change("remove_assets_from_collection", wrote_out);
  door.stop();
  serving.join();
  std::printf("through the door: %zu ids to the Trash %.2f s (%.2fx) and back %.2f s (%.2fx) beside the same rows "
              "inserted with no trigger, %.2f s (goal at most 8x)\n",
              ids.size(), to_trash, to_trash / inserted, back, back / inserted, inserted);
  auto wrote = [](double s) {
    return s < 0 ? std::string("none made (no progress reported)") : fmt::format("answered ok in {:.2f} s", s);
  };
  std::printf("a new collection made through the door during each: %s; %s\n", wrote(wrote_in).c_str(),
              wrote(wrote_out).c_str());
}

void bench_big(std::int64_t n, const std::optional<std::filesystem::path>& cache) {
  const auto made = Clock::now();
  const auto lib = big_library(n, cache);
  db::Connection& conn = lib->conn;
  std::vector<std::int64_t> assets;
  {
    auto st = must(conn.prepare("SELECT id FROM assets WHERE in_trash = 0 ORDER BY id"));
    for (const db::Statement& row : db::sql::Rows(st)) assets.push_back(row.column_int64(0));
  }
  must(conn.exec(
      "INSERT INTO collections (id, name, order_index, type, is_system, created_at, updated_at) VALUES "
      "('bench-big', 'Big', 0, 'user', 0, 1, 1), ('bench-big-bare', 'Bare', 1, 'user', 0, 1, 1); INSERT INTO tags (name, tag_type, created_at) VALUES "
      "('bench-big', 'custom', 1), ('bench-big-bare', 'custom', 1)"));
  // The bare form links the second tag, so that its links are all new too.
  const std::int64_t tag = conn.last_insert_rowid() - 1;
  std::printf("library: %zu assets outside the Trash, %lld memberships (made in %.0f s)\n", assets.size(),
              static_cast<long long>(must(conn.query_int64("SELECT COUNT(*) FROM asset_collections"))),
              seconds_since(made));

  // Every second asset but a few, spread over the library: 45% of it.
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < assets.size() && ids.size() < static_cast<std::size_t>(n * 45 / 100); i += 2)
    ids.push_back(assets[i]);
  for (std::size_t i = 1; i < assets.size() && ids.size() < static_cast<std::size_t>(n * 45 / 100); i += 20)
    ids.push_back(assets[i]);
  std::sort(ids.begin(), ids.end());
  const std::string json = "[" + [&] {
    std::string out;
    for (const auto id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
  }() + "]";

  auto report = [&](const char* what, std::size_t count, double ours, const BestForms& best) {
    std::printf("%-34s %7zu ids: %6.2f s; best form %6.2f s (links and flags alone %6.2f s); %.2fx (goal at most "
                "1.5x)\n",
                what, count, ours, best.with_search, best.alone, ours / best.with_search);
  };
  auto time_it = [&](auto&& f) {
    const auto t0 = Clock::now();
    f();
    return seconds_since(t0);
  };
  const std::string links = "SELECT value FROM json_each(?1)";
  auto insert_links = [&](const std::string& collection) {
    return "INSERT INTO asset_collections (asset_id, collection_id, added_at) SELECT value, '" + collection +
           "', 1 FROM json_each(?1)";
  };
  auto delete_links = [&](const std::string& collection) {
    return "DELETE FROM asset_collections WHERE collection_id = '" + collection + "' AND asset_id IN (" + links + ")";
  };
  const std::string flag_on = "UPDATE assets SET in_trash = 1 WHERE id IN (" + links + ")";
  const std::string flag_off = "UPDATE assets SET in_trash = 0 WHERE id IN (" + links + ")";
  // The search rows' collection and tag names, as the triggers write them.
  const std::string collection_names =
      "UPDATE assets_fts SET collections = (SELECT COALESCE(GROUP_CONCAT(name, ' '), '') FROM (SELECT DISTINCT c.name "
      "FROM collections c JOIN asset_collections ac ON c.id = ac.collection_id WHERE ac.asset_id = assets_fts.rowid)) "
      "WHERE rowid IN (" +
      links + ")";
  const std::string tag_names =
      "UPDATE assets_fts SET tags = (SELECT COALESCE(GROUP_CONCAT(name, ' '), '') FROM (SELECT DISTINCT t.name FROM tags "
      "t JOIN asset_tags at ON t.id = at.tag_id WHERE at.asset_id = assets_fts.rowid AND (t.deleted = 0 OR t.deleted IS "
      "NULL))) WHERE rowid IN (" +
      links + ")";

  const double add = time_it([&] { must(organize::link_assets(conn, "bench-big", ids, 1)); });
  report(
      "add to a collection", ids.size(), add,
      best_forms(conn, {{insert_links("bench-big-bare")}, {delete_links("bench-big-bare")}, {collection_names}}, json));
  const double trash = time_it([&] { must(organize::link_assets(conn, "system:trash", ids, 1)); });
  const double restore = time_it([&] { must(organize::unlink_assets(conn, "system:trash", ids)); });
  const Bare bare_trash{
      {insert_links("system:trash"), flag_on}, {delete_links("system:trash"), flag_off}, {collection_names}};
  // Read before the best forms, which run in this process too.
  const long peak_after_moves = status_kib("VmHWM") / 1024;
  report("move to the Trash", ids.size(), trash, best_forms(conn, bare_trash, json));
  // The bare restore starts from the trashed state, made the bare way and undone after.
  bare_transaction(conn, bare_trash.change, json);
  const BestForms bare_restore = best_forms(conn, {bare_trash.undo, bare_trash.change, {collection_names}}, json);
  bare_transaction(conn, bare_trash.undo, json);
  report("restore from the Trash", ids.size(), restore, bare_restore);
  const double tagged = time_it([&] { must(organize::link_tags(conn, ids, {tag})); });
  report("tag", ids.size(), tagged,
         best_forms(
             conn,
             {{fmt::format("INSERT INTO asset_tags (asset_id, tag_id) SELECT value, {} FROM json_each(?1)", tag + 1)},
              {fmt::format("DELETE FROM asset_tags WHERE tag_id = {}", tag + 1)},
              {tag_names}},
             json));
  const std::int64_t user_links = must(conn.query_int64(
      "SELECT COUNT(*) FROM asset_collections ac JOIN collections c ON c.id = ac.collection_id WHERE c.type = 'user' AND "
      "ac.asset_id IN (SELECT value FROM json_each('" +
      json + "'))"));
  // The links go by their row ids, found from the assets: a walk of the user collections'
  // links with each probed in the id list would cost as much as the collections hold.
  const BestForms bare_out = best_forms(
      conn,
      {{"DELETE FROM asset_collections WHERE rowid IN (SELECT l.rowid FROM temp.bare_links l)"},
       {"INSERT INTO asset_collections (asset_id, collection_id, added_at) SELECT asset_id, collection_id, added_at FROM "
        "temp.bare_links"},
       {collection_names},
       {"DROP TABLE IF EXISTS temp.bare_links",
        "CREATE TEMP TABLE bare_links AS SELECT ac.rowid AS rowid, ac.asset_id, ac.collection_id, ac.added_at FROM "
        "json_each(?1) j CROSS JOIN asset_collections ac ON ac.asset_id = j.value CROSS JOIN collections c ON c.id = "
        "ac.collection_id WHERE c.type = 'user'"}},
      json);
  const double out = time_it([&] { must(organize::unlink_from_user_collections(conn, ids)); });
  std::printf("(%lld links to user collections)\n", static_cast<long long>(user_links));
  report("remove from every user collection", ids.size(), out, bare_out);

  // Half of the library to the Trash and back, beside the same rows inserted with no trigger.
  std::vector<std::int64_t> half(assets.begin(), assets.begin() + static_cast<std::ptrdiff_t>(assets.size() / 2));
  std::string half_json = "[";
  for (const auto id : half) half_json += (half_json.size() > 1 ? "," : "") + std::to_string(id);
  half_json += "]";
  const double inserted = bare_seconds(conn, {{insert_links("system:trash")}, {delete_links("system:trash")}, {}},
                                       half_json);
  const double to_trash = time_it([&] { must(organize::link_assets(conn, "system:trash", half, 1)); });
  const double back = time_it([&] { must(organize::unlink_assets(conn, "system:trash", half)); });
  std::printf("%zu ids to the Trash %.2f s (%.2fx) and back %.2f s (%.2fx) beside the same rows inserted with no "
              "trigger, %.2f s (goal at most 8x)\n",
              half.size(), to_trash, to_trash / inserted, back, back / inserted, inserted);
  through_the_door(lib->app_data.orlix_dir() / "orlix.db", half, half_json, inserted);

  // The floor of the Trash move: the same links, flags and search rows, bare, with no index that
  // holds the trash flag (dropped for good: the library is a copy, and this comes last).
  std::vector<std::string> flagged;
  {
    auto st = must(conn.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'assets' AND sql "
                                "LIKE '%in_trash%'"));
    for (const db::Statement& row : db::sql::Rows(st)) flagged.push_back(row.column_text(0));
  }
  for (const auto& name : flagged) must(conn.exec("DROP INDEX " + name));
  const BestForms floor_in = best_forms(conn, bare_trash, json);
  bare_transaction(conn, bare_trash.change, json);
  const BestForms floor_out = best_forms(conn, {bare_trash.undo, bare_trash.change, {collection_names}}, json);
  bare_transaction(conn, bare_trash.undo, json);
  std::printf("peak resident memory of the process through the add, the move to the Trash and the restore: %ld MiB "
              "(goal at most 300 MiB for the serving process)\n",
              peak_after_moves);
  std::printf("floor with no index holding the trash flag (%zu dropped): %zu ids to the Trash %.2f s, back %.2f s; "
              "ours %.2fx and %.2fx (goal at most 4x)\n",
              flagged.size(), ids.size(), floor_in.with_search, floor_out.with_search, trash / floor_in.with_search,
              restore / floor_out.with_search);
}

// The Properties panel's statistics through the loopback door, each the median of `reps` posts.
void bench_stats(std::int64_t n, const std::optional<std::filesystem::path>& cache, int reps) {
  const auto made = Clock::now();
  const auto lib = big_library(n, cache);
  std::vector<std::string> folders;
  {
    auto st = must(lib->conn.prepare(
        "SELECT collection_id FROM asset_collections WHERE collection_id NOT LIKE 'system:%' GROUP BY collection_id "
        "ORDER BY collection_id LIMIT 100"));
    for (const db::Statement& row : db::sql::Rows(st)) folders.push_back(row.column_text(0));
  }
  std::printf("library: %lld assets, %lld in the Trash (made in %.0f s)\n",
              static_cast<long long>(must(lib->conn.query_int64("SELECT COUNT(*) FROM assets"))),
              static_cast<long long>(must(lib->conn.query_int64("SELECT COUNT(*) FROM assets WHERE in_trash = 1"))),
              seconds_since(made));

  shell::Shell shell{8};
  shell.manage(must(db::DbPool::create(lib->app_data.orlix_dir() / "orlix.db", {})));
  shell::register_table(shell, library::stats_commands());
  const doors::EmbeddedTable files{};
  doors::LoopbackDoor door(shell, files, doors::ServeOptions{});
  const int port = must(door.bind());
  std::thread serving([&] { door.run(); });
  const httplib::Headers auth{{"Authorization", "Bearer " + door.token()}};
  auto post = [&](const Json& args) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(600, 0);
    const Json body{{"cmd", "get_collection_stats"}, {"args", args}};
    auto answer = client.Post("/ipc/invoke", auth, body.dump(), "application/json");
    if (!answer) die("the door did not answer: " + httplib::to_string(answer.error()));
    if (answer->status != 200 || answer->body.find("\"ok\"") == std::string::npos)
      die(fmt::format("the door answered {}: {}", answer->status, answer->body.substr(0, 300)));
    return Json::parse(answer->body)["ok"];
  };
  const Json three_types = {{"types", {"StaticMesh", "Material", "Texture2D"}}};
  const struct {
    const char* what;
    Json ids;
    Json filter;
    const char* goal;
  } cases[] = {
      {"three types of All", {"system:all"}, three_types, "goal at most 0.5 s at 1M"},
      {"three types of the library", {"system:root"}, three_types, ""},
      {"one type of All", {"system:all"}, {{"types", {"Blueprint"}}}, ""},
      {"a search of the library (Rock)", {"system:root"}, {{"search", "Rock"}}, ""},
      {"a search and three types", {"system:root"}, {{"search", "Rock"}, {"types", three_types["types"]}}, ""},
      {"the Trash", {"system:trash"}, nullptr, ""},
      {"Favorites", {"system:favorites"}, nullptr, ""},
      {"Unsorted", {"system:unsorted"}, nullptr, ""},
      {"100 folder collections", folders, nullptr, ""},
      {"the whole library, no filter", {"system:root"}, nullptr, ""},
  };
  for (const auto& c : cases) {
    const Json args{{"collectionIds", c.ids}, {"filter", c.filter}};
    Json answer;
    const double ms = median_ms(reps, [&] { answer = post(args); });
    std::printf("get_collection_stats, %-32s %8.1f ms median through the door (%lld assets, %s polygons)%s%s%s\n",
                c.what, ms, static_cast<long long>(answer.value("assetCount", std::int64_t{0})),
                fmt::format("{}", answer.value("totalPolyCount", std::int64_t{0})).c_str(), *c.goal ? "; " : "", c.goal,
                *c.goal && n >= 1000000 ? (ms <= 500 ? ": met" : ": not met") : "");
  }
  door.stop();
  serving.join();
}

}  // namespace

// The start's migration of the library from the former shape to today's: the sort indexes
// remade without the trash flag, one line each, and the set of trashed ids read from its index.
void bench_migrate(std::int64_t n, const std::optional<std::filesystem::path>& cache) {
  const auto lib = big_library(n, cache);
  db::Connection& conn = lib->conn;
  must(conn.exec("UPDATE assets SET in_trash = 1 WHERE id % 100 = 7"));
  const auto reverted = Clock::now();
  sample::revert_to_v35(conn);
  must(conn.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  std::printf("in the former shape, %lld of %lld assets trashed (made in %.0f s)\n",
              static_cast<long long>(must(conn.query_int64("SELECT COUNT(*) FROM assets WHERE in_trash <> 0"))),
              static_cast<long long>(must(conn.query_int64("SELECT COUNT(*) FROM assets"))), seconds_since(reverted));
  std::fflush(stdout);
  const auto started = Clock::now();
  must(db::run_migrations(conn, {}));
  const double migrated = seconds_since(started);
  // The counts the listing's totals read, against a recount, and the set against the flags.
  const std::string kept = "SELECT asset_type, assets, trashed FROM asset_type_counts WHERE assets <> 0 ORDER BY 1";
  const std::string truth = "SELECT asset_type, COUNT(*), SUM(in_trash) FROM assets GROUP BY 1 ORDER BY 1";
  auto text_of = [&](const std::string& sql) {
    std::string out;
    auto st = must(conn.prepare(sql));
    for (const db::Statement& row : db::sql::Rows(st))
      out += fmt::format("{} {} {};", row.column_text(0), row.column_int64(1), row.column_int64(2));
    return out;
  };
  const bool counts = text_of(kept) == text_of(truth);
  const std::int64_t in_set = must(
      conn.query_int64(fmt::format("SELECT COUNT(*) FROM assets WHERE {} = 1", db::in_trash_sql("id"))));
  const std::int64_t flagged = must(conn.query_int64("SELECT COUNT(*) FROM assets WHERE in_trash <> 0"));
  std::printf("migrated in %.1f s; counts %s a recount; %lld trashed in the set, %lld flagged\n", migrated,
              counts ? "equal" : "DIFFER FROM", static_cast<long long>(in_set), static_cast<long long>(flagged));
  if (!counts || in_set != flagged) die("the migrated library disagrees with its recount");
}

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int reps = 7;
  std::optional<std::int64_t> big;
  std::optional<std::filesystem::path> cache;
  std::optional<std::int64_t> migrate;
  std::optional<std::int64_t> stats;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    if (std::string(argv[i]) == "--big" && i + 1 < argc) big = std::max<std::int64_t>(1000, std::atoll(argv[++i]));
    if (std::string(argv[i]) == "--cache" && i + 1 < argc) cache = std::filesystem::path(argv[++i]);
    if (std::string(argv[i]) == "--migrate" && i + 1 < argc)
      migrate = std::max<std::int64_t>(1000, std::atoll(argv[++i]));
    if (std::string(argv[i]) == "--stats" && i + 1 < argc) stats = std::max<std::int64_t>(1000, std::atoll(argv[++i]));
  }
  if (stats) {
    bench_stats(*stats, cache, std::max(1, reps / 2));
    return 0;
  }
  if (big) {
    bench_big(*big, cache);
    return 0;
  }
  if (migrate) {
    bench_migrate(*migrate, cache);
    return 0;
  }

  // Covers first, while this process is small: each child starts from its size.
  bench_cover(std::max(3, reps / 2));

  test::FreshLibrary lib(test::bench_scratch_base(), "orlix-bench-collections-");
  db::Connection& conn = lib.conn();
  {
    test::QuietStdout quiet;
    must(organize::ensure_system_collections(conn));
    sample::LibrarySpec spec;
    spec.assets = 100000;
    must(sample::fill_library(conn, spec));
  }
  std::vector<std::int64_t> assets;
  {
    auto st = must(conn.prepare("SELECT id FROM assets ORDER BY id"));
    for (const db::Statement& row : db::sql::Rows(st)) assets.push_back(row.column_int64(0));
  }
  top_up(conn, 20000, 500000, assets);
  std::printf("library: %zu assets, %lld collections, %lld memberships\n", assets.size(),
              static_cast<long long>(must(conn.query_int64("SELECT COUNT(*) FROM collections"))),
              static_cast<long long>(must(conn.query_int64("SELECT COUNT(*) FROM asset_collections"))));

  std::size_t listed = 0;
  std::int64_t unsorted = 0;
  const double list_ms = median_ms(reps, [&] {
    test::QuietStdout quiet;
    auto list = must(organize::list_all_collections(conn));
    listed = list.size();
    unsorted = list.back().item_count;
  });
  std::printf("list_collections: %.1f ms median (%zu records, unsorted %lld)\n", list_ms, listed,
              static_cast<long long>(unsorted));

  std::string stamp;
  const double stamp_ms = median_ms(reps * 3, [&] { stamp = must(organize::collections_data_version(conn)); });
  std::printf("get_collections_data_version: %.2f ms median (%s; goal well under 50 ms)\n", stamp_ms, stamp.c_str());

  std::vector<std::int64_t> batch(assets.begin(), assets.begin() + std::min<std::size_t>(50000, assets.size()));
  int round = 0;
  const double add_ms = median_ms(std::max(1, reps / 2), [&] {
    const std::string id = "bench-add-" + std::to_string(round++);
    must(organize::make_collection(conn, {id, std::nullopt, id}, 1));
    must(organize::link_assets(conn, id, batch, 1));
  });
  std::printf("add_assets_to_collection of %zu ids: %.0f ms median (into a new collection each time)\n", batch.size(),
              add_ms);
  return 0;
}
