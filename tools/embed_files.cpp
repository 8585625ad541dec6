// Build-time tool: compresses every file of the built interface with Brotli and writes the
// C++ source of the embedded file table, with the SHA-256 hashes of the scripts.
//   embed_files <dist folder> <output .cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

static std::string literal(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 4 + 64);
  out += '"';
  std::size_t col = 0;
  for (unsigned char c : bytes) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\%03o", c);
    out += buf;
    if (++col == 64) {
      out += "\"\n\"";
      col = 0;
    }
  }
  out += '"';
  return out;
}

static std::string sha256_b64(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, sizeof digest);
  return std::string(reinterpret_cast<char*>(b64), n);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_files <dist> <out.cpp>\n";
    return 2;
  }
  fs::path dist = argv[1];
  if (!fs::exists(dist / "index.html")) {
    std::cerr << "embed_files: " << dist << " has no index.html\n";
    return 1;
  }
  std::vector<fs::path> files;
  for (auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  std::ostringstream src;
  src << "// Generated at build time from the built interface. Do not edit.\n"
      << "#include \"doors/embedded.hpp\"\n\nnamespace orlix::doors {\nnamespace {\n"
      << "using namespace std::string_view_literals;\n";
  std::ostringstream table, hashes;
  std::size_t index = 0, hash_count = 0;
  for (auto& p : files) {
    std::string content = read_all(p);
    std::string rel = "/" + fs::relative(p, dist).generic_string();
    std::string compressed(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
    std::size_t out_size = compressed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                               reinterpret_cast<const uint8_t*>(content.data()), &out_size,
                               reinterpret_cast<uint8_t*>(compressed.data()))) {
      std::cerr << "embed_files: cannot compress " << p << "\n";
      return 1;
    }
    compressed.resize(out_size);
    src << "constexpr std::string_view kFile" << index << " = " << literal(compressed) << "sv;\n";
    table << "    {\"" << rel << "\", kFile" << index << ", " << content.size() << "},\n";
    if (p.extension() == ".js") {
      hashes << "    \"'sha256-" << sha256_b64(content) << "'\",\n";
      ++hash_count;
    }
    ++index;
  }
  src << "constexpr EmbeddedFile kFiles[] = {\n" << table.str() << "};\n";
  if (hash_count == 0) hashes << "    \"\",\n";
  src << "constexpr std::string_view kScriptHashes[] = {\n" << hashes.str() << "};\n";
  src << "}  // namespace\n\nconst EmbeddedTable& embedded_table() {\n"
      << "  static const EmbeddedTable table{std::span<const EmbeddedFile>(kFiles), std::span<const std::string_view>(kScriptHashes, "
      << hash_count << ")};\n  return table;\n}\n\n}  // namespace orlix::doors\n";

  std::string text = src.str();
  if (fs::exists(argv[2]) && read_all(argv[2]) == text) return 0;  // keep the timestamp
  std::ofstream out(argv[2], std::ios::binary);
  out << text;
  return out ? 0 : 1;
}
