// The image tagger with the tiny test model: vocabulary file, label choice, picture
// preparation and the tagger's failures.
#include <gtest/gtest.h>

#include <cmath>

#include "ai/ai_tagger.hpp"
#include "ai/picture.hpp"
#include "ai/vocabulary.hpp"
#include "ai_fixture.hpp"
#include "temp_env.hpp"

using namespace orlix;
namespace fs = std::filesystem;

namespace {

class Tagger : public ::testing::Test {
 protected:
  Tagger() { test::write_file(dir / "tags.json", test::test_vocabulary()); }
  ai::AiTagger make(const std::string& model = "tiny.onnx") {
    auto t = ai::AiTagger::create(test::ai_model(model), dir / "tags.json");
    EXPECT_TRUE(t) << t.error();
    return t ? std::move(*t) : ai::AiTagger();
  }
  std::expected<std::vector<std::string>, std::string> tag_solid(const ai::AiTagger& t, test::Rgb c) {
    test::write_solid(dir / "pic.bmp", c);
    return t.tag_image(dir / "pic.bmp", "Props", true);
  }
  test::TempDir dir;
};

using Labels = std::vector<std::string>;

TEST_F(Tagger, ColoursGiveTheirLabels) {
  auto tagger = make();
  ASSERT_TRUE(tagger.enabled());
  EXPECT_EQ(tagger.input_name(), "pixel_values");
  const struct {
    test::Rgb colour;
    Labels labels;
  } cases[] = {
      {{255, 0, 0}, {"red"}},
      {{255, 255, 255}, {"blue", "green", "bright", "red"}},
      {{0, 0, 0}, {}},
      {{128, 128, 128}, {"blue"}},
  };
  for (const auto& c : cases) {
    auto got = tag_solid(tagger, c.colour);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.labels) << int(c.colour.r) << "," << int(c.colour.g) << "," << int(c.colour.b);
  }
}

TEST_F(Tagger, VocabularyChoice) {
  auto tagger = make();
  const struct {
    const char* category;
    bool is_3d;
    const char* first_label;
  } cases[] = {
      {"Props", false, "metal"},         // not 3-D: the materials list whatever the text
      {"Brush Strokes", true, "metal"},  // the text is compared lower-cased
      {"MATERIAL", true, "metal"},      {"Rock Texture", true, "metal"},
      {"Props", true, "red"},           {"ÜBER TEXTURE", true, "metal"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tagger.vocabulary_for(c.category, c.is_3d).front().label, c.first_label) << c.category << c.is_3d;

  // No materials list: always the general one.
  test::write_file(dir / "tags.json", R"({"all": [["red", [1, 0, 0]]], "materials": []})");
  auto plain = make();
  EXPECT_EQ(plain.vocabulary_for("Texture", false).front().label, "red");
}

TEST(PickLabels, ThresholdOrderAndLimit) {
  const std::vector<float> out = {1.0f};
  auto labels = [](std::vector<std::pair<std::string, std::vector<float>>> list) {
    std::vector<ai::LabelEmbedding> l;
    for (auto& [name, e] : list) l.push_back({name, e});
    return l;
  };
  // Best 0.5: threshold 0.3; best 0.3: the floor 0.23 holds.
  EXPECT_EQ(ai::pick_labels(out, labels({{"a", {0.5f}}, {"b", {0.31f}}, {"c", {0.29f}}})), (Labels{"a", "b"}));
  EXPECT_EQ(ai::pick_labels(out, labels({{"a", {0.3f}}, {"b", {0.18f}}, {"c", {0.24f}}})), (Labels{"a", "c"}));
  // Best 0.2 or all negative: nothing.
  EXPECT_EQ(ai::pick_labels(out, labels({{"a", {0.2f}}})), Labels{});
  EXPECT_EQ(ai::pick_labels(out, labels({{"a", {-2.0f}}, {"b", {-1.0f}}})), Labels{});
  // Twelve equal labels: the first seven in file order.
  std::vector<std::pair<std::string, std::vector<float>>> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back({"l" + std::to_string(i), {1.0f}});
  EXPECT_EQ(ai::pick_labels(out, labels(twelve)), (Labels{"l0", "l1", "l2", "l3", "l4", "l5", "l6"}));
  // An empty embedding never passes, even when nothing else scores.
  EXPECT_EQ(ai::pick_labels(out, labels({{"empty", {}}})), Labels{});
  // Lengths: a short embedding counts its own length, a long one is cut to the output's.
  const std::vector<float> two = {1.0f, 1.0f};
  EXPECT_EQ(ai::pick_labels(two, labels({{"short", {0.5f}}, {"long", {0.25f, 0.25f, 100.0f}}})),
            (Labels{"short", "long"}));
  // NaN is no score and no best.
  EXPECT_EQ(ai::pick_labels(out, labels({{"nan", {NAN}}, {"ok", {0.5f}}})), (Labels{"ok"}));
}

TEST(InputName, PicksThePictureInput) {
  EXPECT_EQ(ai::find_model_input_name({"input_ids", "pixel_values", "attention_mask"}), "pixel_values");
  EXPECT_EQ(ai::find_model_input_name({"image_input_ids"}), "image_input_ids");
  EXPECT_EQ(ai::find_model_input_name({}), "input");
}

TEST_F(Tagger, ModelInputVariants) {
  for (const char* model : {"inputs_ids_first.onnx", "only_ids.onnx"}) {
    // A model with integer inputs beside the picture cannot run with the picture alone; the
    // tagger must still pick the right name at construction.
    auto t = ai::AiTagger::create(test::ai_model(model), dir / "tags.json");
    ASSERT_TRUE(t) << model << ": " << t.error();
    EXPECT_EQ(t->input_name(), std::string(model) == "only_ids.onnx" ? "image_input_ids" : "pixel_values");
  }
  auto only_ids = make("only_ids.onnx");
  auto got = tag_solid(only_ids, {255, 0, 0});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Labels{"red"});
  // No output named "output": a failure, not an empty list.
  auto no_output = make("no_output.onnx");
  EXPECT_FALSE(tag_solid(no_output, {255, 0, 0}));
}

TEST_F(Tagger, MissingFilesDisableAndBadOnesFail) {
  auto no_model = ai::AiTagger::create(dir / "none.onnx", dir / "tags.json");
  auto no_vocabulary = ai::AiTagger::create(test::ai_model("tiny.onnx"), dir / "none.json");
  for (auto* t : {&no_model, &no_vocabulary}) {
    ASSERT_TRUE(*t);
    EXPECT_FALSE((*t)->enabled());
    EXPECT_EQ((*t)->input_name(), "input");
    EXPECT_EQ(test::error_of_tag((*t)->tag_image(dir / "missing.png", "x", true)), "AiTagger is disabled");
  }
  test::write_file(dir / "bad.json", "{\"all\": [");
  auto bad = ai::AiTagger::create(test::ai_model("tiny.onnx"), dir / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to parse tags.json: ")) << bad.error();
  // A folder where the vocabulary should be: it cannot be read.
  fs::create_directory(dir / "folder.json");
  auto folder = ai::AiTagger::create(test::ai_model("tiny.onnx"), dir / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("Failed to open tags.json: ")) << folder.error();
  // A model file that is no model: the runtime's message.
  test::write_file(dir / "junk.onnx", "not a model");
  auto junk = ai::AiTagger::create(dir / "junk.onnx", dir / "tags.json");
  EXPECT_FALSE(junk);
}

TEST_F(Tagger, PictureFailures) {
  auto tagger = make();
  auto err = [&](const fs::path& p) { return test::error_of_tag(tagger.tag_image(p, "x", true)); };
  EXPECT_TRUE(err(dir / "missing.png").starts_with("Failed to open image: "));
  fs::create_directory(dir / "folder.png");
  EXPECT_TRUE(err(dir / "folder.png").starts_with("Failed to guess format: ")) << err(dir / "folder.png");
  test::write_file(dir / "empty.png", "");
  EXPECT_TRUE(err(dir / "empty.png").starts_with("Failed to decode image: ")) << err(dir / "empty.png");
  test::write_file(dir / "junk.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0'));
  EXPECT_TRUE(err(dir / "junk.png").starts_with("Failed to decode image: ")) << err(dir / "junk.png");
  // A header announcing 100000 x 100000 pixels and no data: refused from the header.
  test::write_file(dir / "huge.bmp", test::bmp_header(100000, 100000));
  EXPECT_TRUE(err(dir / "huge.bmp").starts_with("Failed to decode image: ")) << err(dir / "huge.bmp");
  // The tagger goes on after failures.
  EXPECT_EQ(*tag_solid(tagger, {255, 0, 0}), Labels{"red"});
}

TEST(Vocabulary, ValidityTable) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {R"({"all": []})", true},
      {R"({"all": [], "materials": null})", true},
      {R"({"all": [["a", [1, 2]]], "version": {"any": [1, "x"]}, "description": "d"})", true},
      {R"([[["a", [1]]], null])", true},
      {R"({"all": [["a", []]]})", true},
      {R"({"materials": []})", false},
      {R"({"All": []})", false},
      {R"({"all": [], "all": []})", false},
      {R"({"all": [], "materials": [], "materials": []})", false},
      {R"({"all": [], "x": 1, "x": 2})", false},
      {R"({"all": null})", false},
      {R"({"all": [], "materials": 1})", false},
      {R"({"all": [["a"]]})", false},
      {R"({"all": [["a", [1], 2]]})", false},
      {R"({"all": [[1, [1]]]})", false},
      {R"({"all": [["a", ["1"]]]})", false},
      {R"({"all": [["a", [1e999]]]})", false},
      {R"([[]])", false},
      {R"([[], null, 1])", false},
      {R"("all")", false},
      {R"({"all": []} {})", false},
      {"\xEF\xBB\xBF{\"all\": []}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto got = ai::read_tags_file(c.text);
    EXPECT_EQ(got.has_value(), c.valid) << c.text << " -> " << (got ? "ok" : got.error());
  }
  auto ints = ai::read_tags_file(R"({"all": [["a", [1, 2]]]})");
  ASSERT_TRUE(ints);
  EXPECT_EQ(ints->all[0].embedding, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_FALSE(ints->materials.has_value());
  auto array = ai::read_tags_file(R"([[["a", [1]]], [["m", [2]]]])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->materials->at(0).label, "m");
  // Deep nesting in an ignored member is refused, not recursed into.
  std::string deep = R"({"all": [], "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_FALSE(ai::read_tags_file(deep));
  // Messages name the place.
  auto missing = ai::read_tags_file("{\n\"materials\": []}");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("all"), std::string::npos) << missing.error();
  // A label that is not UTF-8 would become a tag of invalid bytes: refused at its byte, as is a
  // surrogate escape that stands for no character.
  const struct {
    std::string text;
    std::string error;
  } refused[] = {
      {"{\"all\": [\n  [\"red\", [1]],\n  [\"bad\xFF\", [1]]]}", "invalid UTF-8 at line 3 column 8"},
      {"{\"all\": [[\"caf\xC3\", [1]]]}", "invalid UTF-8 at line 1 column 15"},
      {"{\"all\": [[\"a\", [1]]], \"note\": \"\xED\xA0\x80\"}", "invalid UTF-8 at line 1 column 32"},
      {R"({"all": [["bad\ud800", [1]]]})", "lone leading surrogate in hex escape at line 1 column 15"},
  };
  for (const auto& c : refused) {
    auto got = ai::read_tags_file(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST(PictureSize, PlanTable) {
  const struct {
    std::uint32_t w, h;
    std::uint32_t nw, nh, x0, y0;
  } cases[] = {
      {1920, 1080, 398, 224, 87, 0}, {1080, 1920, 224, 398, 0, 87}, {100, 50, 448, 224, 112, 0},
      {300, 299, 224, 224, 0, 0},    {224, 224, 224, 224, 0, 0},    {1, 16000, 224, 3584000, 0, 1791888},
  };
  for (const auto& c : cases) {
    auto p = ai::plan_resize(c.w, c.h);
    ASSERT_TRUE(p) << c.w << "x" << c.h;
    EXPECT_EQ(std::tie(p->width, p->height, p->x0, p->y0), std::tie(c.nw, c.nh, c.x0, c.y0)) << c.w << "x" << c.h;
  }
  EXPECT_EQ(ai::plan_resize(0, 0).error(), "Invalid width");
  EXPECT_EQ(ai::plan_resize(0, 10).error(), "Image width is 0");
  EXPECT_EQ(ai::plan_resize(10, 0).error(), "Image height is 0");
}

// The resample of the whole picture in floating point, straight from the filter's formulas,
// then cropped: what the fixed-point band resampler must match within one step.
std::vector<double> float_reference(const ai::RgbPicture& pic, const ai::ResizePlan& plan) {
  auto axis = [](std::uint32_t src, std::uint32_t dst, std::uint32_t i) {
    const double scale = double(src) / dst, fs = std::max(scale, 1.0), centre = (i + 0.5) * scale;
    const auto lo = std::max<std::int64_t>(std::int64_t(std::floor(centre - fs)), 0);
    const auto hi = std::min<std::int64_t>(std::int64_t(std::ceil(centre + fs)), src);
    std::vector<std::pair<std::int64_t, double>> w;
    double sum = 0;
    for (auto k = lo; k < hi; ++k) {
      const double x = std::abs((k + 0.5 - centre) / fs);
      w.push_back({k, x < 1 ? 1 - x : 0});
      sum += w.back().second;
    }
    for (auto& p : w) p.second /= sum;
    return w;
  };
  std::vector<double> out(224 * 224 * 3);
  for (std::uint32_t y = 0; y < 224; ++y) {
    auto wy = axis(pic.height, plan.height, plan.y0 + y);
    for (std::uint32_t x = 0; x < 224; ++x) {
      auto wx = axis(pic.width, plan.width, plan.x0 + x);
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (auto [ky, a] : wy)
          for (auto [kx, b] : wx) v += a * b * pic.pixels[(std::size_t(ky) * pic.width + kx) * 3 + c];
        out[(y * 224 + x) * 3 + c] = v;
      }
    }
  }
  return out;
}

TEST(PictureResample, MatchesTheFloatFilterAndCropsTheCentre) {
  for (auto [w, h] : {std::pair{500u, 300u}, std::pair{100u, 50u}, std::pair{640u, 2000u}}) {
    ai::RgbPicture pic{w, h, {}};
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          pic.pixels.push_back(static_cast<std::uint8_t>((x * 7 + y * 3 + c * 50 + (x * y) % 13) % 256));
    auto plan = *ai::plan_resize(w, h);
    auto crop = ai::resample_crop(pic, plan);
    ASSERT_TRUE(crop);
    auto ref = float_reference(pic, plan);
    int worst = 0;
    for (std::size_t i = 0; i < ref.size(); ++i)
      worst = std::max(worst, std::abs(int((*crop)[i]) - int(std::clamp(std::lround(ref[i]), 0L, 255L))));
    EXPECT_LE(worst, 1) << w << "x" << h;
  }
  // Three bands, red, green and blue, 224 wide each: the crop is the green one exactly.
  ai::RgbPicture bands{672, 224, {}};
  for (std::uint32_t y = 0; y < 224; ++y)
    for (std::uint32_t x = 0; x < 672; ++x) {
      const int band = x / 224;
      bands.pixels.insert(bands.pixels.end(), {std::uint8_t(band == 0 ? 255 : 0), std::uint8_t(band == 1 ? 255 : 0),
                                               std::uint8_t(band == 2 ? 255 : 0)});
    }
  auto crop = ai::resample_crop(bands, *ai::plan_resize(672, 224));
  ASSERT_TRUE(crop);
  for (std::size_t i = 0; i < crop->size(); i += 3)
    ASSERT_EQ(std::tie((*crop)[i], (*crop)[i + 1], (*crop)[i + 2]), std::make_tuple(0, 255, 0)) << i / 3;
  // A long thin strip resamples without a multi-gigabyte intermediate picture.
  ai::RgbPicture strip{1, 16000, std::vector<std::uint8_t>(16000 * 3, 200)};
  auto thin = ai::resample_crop(strip, *ai::plan_resize(1, 16000));
  ASSERT_TRUE(thin);
  EXPECT_EQ((*thin)[0], 200);
  // A buffer that does not match the size is refused.
  ai::RgbPicture wrong{10, 10, std::vector<std::uint8_t>(10)};
  EXPECT_TRUE(
      ai::resample_crop(wrong, *ai::plan_resize(10, 10)).error().starts_with("Failed to create source image: "));
}

TEST(PictureTensor, NormalisesPerChannelPlane) {
  std::vector<std::uint8_t> crop(224 * 224 * 3, 0);
  crop[0] = 255;  // the first pixel's red
  auto t = ai::to_tensor(crop);
  ASSERT_EQ(t.size(), 3u * 224 * 224);
  EXPECT_FLOAT_EQ(t[0], (1.0f - 0.48145466f) / 0.26862954f);
  EXPECT_FLOAT_EQ(t[224 * 224], (0.0f - 0.4578275f) / 0.26130258f);
  EXPECT_FLOAT_EQ(t[2 * 224 * 224], (0.0f - 0.40821073f) / 0.27577711f);
}

}  // namespace
