// Mutation fuzzing of the readers of outside text, run by hand: generated records, mutated one
// to four times each (bit flips, JSON punctuation, spliced and repeated ranges, cuts, marks,
// deep nesting, huge numbers, lone surrogates), read as the asset pass reads them. Every
// thousandth goes through a real file. It ends with counts of accepted and refused inputs by
// the start of their error; a crash or a hang is the finding.
//
//   fuzz_metadata [--iterations N] [--seed N] [--reader metadata|stored|manifest]
// `metadata` (the default) reads records as the asset pass does, `stored` as the upgrade's
// backfill reads a stored record text, `manifest` reads update manifests built from the records'
// strings.
// Built with -fsanitize=address,undefined it also catches what does not crash outright.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "temp_env.hpp"
#include "db/backfill.hpp"
#include "doors/update_manifest.hpp"
#include "indexer/orlix_asset.hpp"
#include "sample_exports.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  std::string mutate(std::string s, const std::vector<std::string>& corpus) {
    const int rounds = 1 + static_cast<int>(below(4));
    for (int r = 0; r < rounds; ++r) apply(s, corpus);
    return s;
  }

 private:
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  void apply(std::string& s, const std::vector<std::string>& corpus) {
    static const std::vector<std::string> tokens = {"{",
                                                    "}",
                                                    "[",
                                                    "]",
                                                    "\"",
                                                    "\\",
                                                    ",",
                                                    ":",
                                                    "0",
                                                    "-",
                                                    "e",
                                                    ".",
                                                    "null",
                                                    "true",
                                                    "1e400",
                                                    "-1e999",
                                                    "1e-400",
                                                    "9223372036854775808",
                                                    "-9223372036854775809",
                                                    "18446744073709551616",
                                                    "12.0",
                                                    "\\ud800",
                                                    "\\udc00",
                                                    "\\u0000",
                                                    "\"Name\":\"x\",",
                                                    "\"tags\":[],",
                                                    std::string(1, '\0'),
                                                    "\xFF",
                                                    "\xC3",
                                                    "\xED\xA0\x80",
                                                    "\xF4\x90\x80\x80",
                                                    "\xEF\xBB\xBF",
                                                    "\t",
                                                    "\r\n"};
    const std::size_t pos = below(s.size() + 1);
    switch (below(11)) {
      case 0:  // flip a bit
        if (!s.empty()) s[pos % s.size()] = static_cast<char>(s[pos % s.size()] ^ (1 << below(8)));
        break;
      case 1:  // a token in
        s.insert(pos, tokens[below(tokens.size())]);
        break;
      case 2:  // a byte replaced by a token's first
        if (!s.empty()) s[pos % s.size()] = tokens[below(tokens.size())].front();
        break;
      case 3: {  // a range out
        const std::size_t n = below(std::min<std::size_t>(64, s.size() - std::min(pos, s.size()) + 1));
        s.erase(std::min(pos, s.size()), n);
        break;
      }
      case 4: {  // a range repeated
        if (s.empty()) break;
        const std::size_t start = below(s.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(128, s.size() - start));
        s.insert(pos, s.substr(start, n));
        break;
      }
      case 5: {  // a range of another record spliced in
        const std::string& other = corpus[below(corpus.size())];
        if (other.empty()) break;
        const std::size_t start = below(other.size());
        s.insert(pos, other.substr(start, 1 + below(std::min<std::size_t>(256, other.size() - start))));
        break;
      }
      case 6:  // cut short
        s.resize(pos);
        break;
      case 7: {  // a mark in front
        static const char* marks[] = {"\xFF\xFE", "\xFE\xFF", "\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF"};
        s.insert(0, marks[below(4)]);
        break;
      }
      case 8: {  // deep nesting
        const std::size_t depth = below(2) ? 120 + below(20) : below(200'000);
        s.insert(pos, std::string(depth, below(2) ? '[' : '{'));
        break;
      }
      case 9: {  // UTF-16 of the whole, maybe odd
        std::string u = "\xFF\xFE";
        for (char c : s) {
          u += c;
          u += '\0';
        }
        if (below(2)) u.pop_back();
        s = std::move(u);
        break;
      }
      default:  // swap two bytes
        if (s.size() > 1) std::swap(s[pos % s.size()], s[below(s.size())]);
        break;
    }
  }

  std::mt19937_64 rng_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace orlix;
  long iterations = 1'000'000;
  std::uint64_t seed = 1;
  std::string reader = "metadata";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--iterations")
      iterations = std::stol(argv[i + 1]);
    else if (arg == "--seed")
      seed = std::stoull(argv[i + 1]);
    else if (arg == "--reader")
      reader = argv[i + 1];
  }
  if (reader != "metadata" && reader != "stored" && reader != "manifest") {
    std::cerr << "--reader takes metadata, stored or manifest\n";
    return 2;
  }
  const fs::path work = orlix::test::local_app_data_for_run().path();
  sample::ExportSpec spec;
  spec.seed = seed;
  spec.assets = 400;
  spec.utf16 = 0.1;
  spec.bom = 0.1;
  spec.malformed = 0.1;
  spec.previews = 0;
  std::vector<std::string> corpus;
  for (const auto& project : sample::generate_exports(work / "corpus", spec))
    for (const auto& record : project.records) corpus.push_back(read_all(record));
  if (reader == "manifest") {
    // Manifests whose strings come from the records, so that mutation splices record text in.
    for (auto& record : corpus)
      record = fmt::format(
          R"({{"version": "0.{}.1", "notes": {}, "pub_date": "2026-01-01T00:00:00Z", "platforms": {{"{}": )"
          R"({{"url": "https://example.invalid/orlix", "signature": "{}"}}}}}})",
          record.size() % 100,
          nlohmann::json(record.substr(0, 64)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
          doors::kUpdatePlatform, record.size());
  }

  Mutator mutator(seed);
  std::map<std::string, long> outcomes;
  const fs::path file = work / "fuzz.json";
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < iterations; ++i) {
    const std::string input = mutator.mutate(corpus[static_cast<std::size_t>(i) % corpus.size()], corpus);
    if (reader != "metadata") {
      std::string e = "accepted";
      if (reader == "manifest") {
        if (auto m = doors::read_update_manifest(input, doors::UrlPolicy::HttpsOnly); !m) e = m.error();
      } else if (auto m = db::extract_structured_metadata(input); !m) {
        e = m.error();
      }
      // Counted by cause: positions, names and the refused address left out.
      for (const char* cut :
           {" at line", " at byte", " at code unit", " `", " (", " 0", " 1", " 2", " 3", ": \"", "HTTPS: "})
        if (auto at = e.find(cut); at != std::string::npos) e.resize(at);
      ++outcomes[e.substr(0, 80)];
      if ((i + 1) % 100'000 == 0) std::fprintf(stderr, "%ld inputs\n", i + 1);
      continue;
    }
    std::expected<indexer::OrlixAsset, std::string> r;
    if (i % 1000 == 0) {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << input;
      r = indexer::read_exporter_json(file.string());
    } else {
      r = indexer::parse_exporter_bytes(input, i % 2 ? indexer::Reading::Whole : indexer::Reading::Check);
    }
    if (r) {
      ++outcomes["accepted"];
      (void)indexer::json_text(r->stats);
      (void)indexer::dependency_sizes_to_json(*r);
    } else {
      // Counted by cause, without positions and names.
      std::string e = r.error();
      for (const char* cut : {" at line", " at byte", " at code unit", " `", " (", " 0", " 1", " 2", " 3"})
        if (auto at = e.find(cut); at != std::string::npos) e.resize(at);
      ++outcomes[e];
    }
    if ((i + 1) % 100'000 == 0) std::fprintf(stderr, "%ld inputs\n", i + 1);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << fmt::format("{} inputs from {} records in {:.1f} s, no crash\n", iterations, corpus.size(), seconds);
  for (const auto& [what, count] : outcomes) std::cout << fmt::format("{:>9}  {}\n", count, what);
  return 0;
}
