// Collection colours go into the page's SVG fills and CSS variables: only the plain forms the
// page writes itself are stored, for collections and project collections alike.
#include <gtest/gtest.h>

#include "organize/collection_color.hpp"
#include "organize/commands.hpp"
#include "organize_fixture.hpp"

using namespace orlix;

namespace {

// `kept` means the text is stored exactly as sent, letter case and spaces included. `shown` is set
// where the refusal escapes characters, and null means the text appears unchanged.
struct Case {
  const char* color;
  bool kept;
  const char* shown = nullptr;  // the value as the refusal shows it, when not as sent
};
// The pairs mark the borders: rgb(255, 0, 12) passes and rgb(256, 0, 0) does not, hue 360deg
// passes and 361 does not, and an alpha of 1.5 is refused. With commas hsl needs its percent
// signs, with spaces it may drop them. A backslash in the input is doubled in the refusal, so a
// typed backslash and n cannot be mistaken for an escaped newline.
const Case kCases[] = {
    {"#abc", true},
    {"#A1B2C3", true},
    {"#a1b2c3cc", true},
    {"#abcd", true},
    {"rgb(255, 0, 12)", true},
    {"RGBA(10,20,30,0.5)", true},
    {"rgb(10 20 30 / 50%)", true},
    {"hsl(210deg 40% 50%)", true},
    {"hsla(-30, 100%, 50%, .25)", true},
    {"", false},
    {"#ab", false},
    {"#abcde", false},
    {"#ggg", false},
    {"red", false},
    {"url(http://127.0.0.1:1/x)", false},
    {"url(#a)", false},
    {"var(--accent)", false},
    {"rgb(1, 2)", false},
    {"rgb(1, 2, 3) url(x)", false},
    {"#abc;background:url(x)", false},
    {"rgb(1,2,3", false},
    {"hsl(1 2, 3)", false},
    {" #abc", false},
    {"#abc\n", false, "#abc\\n"},
    // The numbers are read with their units and ranges, and the forms are not mixed.
    {"rgb(0%, 50%, 100%)", true},
    {"rgba(1,2,3)", true},
    {"rgb(1,2,3,0.5)", true},
    {"rgb(1 2 3/0.5)", true},
    {"rgb(10% 20 30)", true},
    {"hsl(210, 40%, 50%)", true},
    {"hsl(210 40 50)", true},
    {"hsl(360deg 100% 0%)", true},
    {"rgb(1deg,2deg,3deg)", false},
    {"rgb(1deg 2 3)", false},
    {"hsl(1%,2%,3%,4%)", false},
    {"hsla(1,2,3)", false},
    {"hsl(1, 2%, 3)", false},
    {"rgb(999999999999,2,3)", false},
    {"rgb(256, 0, 0)", false},
    {"rgb(-1, 0, 0)", false},
    {"rgb(101%, 0%, 0%)", false},
    {"rgb(1, 2, 3, 1.5)", false},
    {"rgb(1%, 2, 3)", false},
    {"rgb(1, 2, 3 / 0.5)", false},
    {"rgb(1 2 3, 0.5)", false},
    {"rgb(1 2 3 4)", false},
    {"rgb(1,2,3,4,5)", false},
    {"rgb(1.,2,3)", false},
    {"rgb(1e2,2,3)", false},
    {"rgb(1px,2,3)", false},
    {"rgb(1,,2,3)", false},
    {"rgb(1 , 2 , 3)", true},
    {"hsl(361, 1%, 1%)", false},
    {"rgb(1,\n2,3)", false, "rgb(1,\\n2,3)"},
    {"rgb(1,\t2,\v3)", false, "rgb(1,\\t2,\\v3)"},
    {"rgb(1,\r2,3)", false, "rgb(1,\\r2,3)"},
    {"rgb(1,\x01"
     "2,3)",
     false, "rgb(1,\\x012,3)"},
    {"rgb(1,\xC2\x85"
     "2,3)",
     false, "rgb(1,\\u00852,3)"},
    {"rgb(1,\\n2,3)", false, "rgb(1,\\\\n2,3)"},
};

class CollectionColour : public test::OrganizeTest {
 protected:
  CollectionColour() { shell::register_table(shell, organize::organize_commands()); }
};

TEST_F(CollectionColour, OnlyHexRgbAndHslAreStored) {
  exec("INSERT INTO collections (id, name, order_index, type, is_system, created_at, updated_at) VALUES "
       "('c', 'C', 0, 'user', 0, 1, 1)");
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.color);
    // Both commands must refuse with this same text.
    const std::string refusal = fmt::format("Invalid colour '{}': use #RRGGBB, rgb() or hsl()",
                                            c.shown != nullptr ? c.shown : c.color);
    // Black is put back before each case, so a refused colour is seen to leave the column alone
    // and an accepted one cannot be left over from the case before.
    exec("UPDATE collections SET color = '#000000' WHERE id = 'c'");
    auto r = call("update_collection_color", {{"collectionId", "c"}, {"color", c.color}});
    // A success with a null result reads as "<ok: null>", so one comparison covers both outcomes.
    EXPECT_EQ(test::error_of(r), c.kept ? "<ok: null>" : refusal);
    EXPECT_EQ(value("SELECT color FROM collections WHERE id = 'c'"),
              c.kept ? fmt::format("t:{}", c.color) : "t:#000000");

    // A new id for each case (pc1, pc2 and so on) keeps the row count below at 0 or 1 for that
    // case alone.
    const std::string id = fmt::format("pc{}", ++n);
    auto made = call("create_project_collection", {{"id", id}, {"name", "P"}, {"color", c.color}});
    EXPECT_EQ(made.has_value(), c.kept) << test::error_of(made);
    if (!c.kept) {
      EXPECT_EQ(test::error_of(made), refusal);
    }
    EXPECT_EQ(value(fmt::format("SELECT COUNT(*) FROM project_user_collections WHERE id = '{}'", id)),
              c.kept ? "i:1" : "i:0");
  }
  // No colour is no colour, and a long text is refused without being repeated.
  EXPECT_EQ(test::error_of(call("update_collection_color", {{"collectionId", "c"}})), "<ok: null>");
  // The last case in the table was refused and left '#000000' in the row, so NULL here proves that
  // leaving the colour out clears it.
  EXPECT_EQ(value("SELECT color FROM collections WHERE id = 'c'"), "NULL");
  // Called directly, as the error text alone matters here: the quoted value is dropped from it.
  EXPECT_EQ(organize::check_collection_color("rgb(" + std::string(5000, '1') + ", 1, 1)").error(),
            "Invalid colour: use #RRGGBB, rgb() or hsl()");
  EXPECT_TRUE(organize::check_collection_color(std::nullopt));
}

}  // namespace
