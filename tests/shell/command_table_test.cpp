#include <gtest/gtest.h>

#include <stdexcept>

#include "command_calls.hpp"
#include "shell/args.hpp"
#include "shell/command.hpp"

using namespace orlix;
using namespace orlix::shell;

using test::call_command;
using test::error_of;

namespace {

// Two texts and two flags: positional keys could be given in the wrong order without a sound.
struct Move {
  std::string from;
  std::string to;
  std::optional<bool> dry_run;
  bool overwrite = false;
};

std::expected<std::string, std::string> describe_move(Call&, Move m) {
  return fmt::format("{} -> {} dry={} overwrite={}", m.from, m.to, m.dry_run ? (*m.dry_run ? "yes" : "no") : "unset",
                     m.overwrite);
}

// The keys are given in another order than the members: each value still lands in the member
// named beside its key.
const CommandTable& move_table() {
  static const CommandTable table = [] {
    CommandTable t("test");
    t.blocking<&describe_move>("move", keys(arg("to", &Move::to, "where"), arg("overwrite", &Move::overwrite),
                                            arg("from", &Move::from), arg("dryRun", &Move::dry_run)));
    return t;
  }();
  return table;
}

TEST(KeyedArguments, EachKeyFillsTheMemberNamedBesideIt) {
  Shell sh;
  register_table(sh, move_table());
  const struct {
    Json args;
    std::string answer;  // "<ok: ...>" or the error
  } cases[] = {
      {{{"from", "a"}, {"to", "b"}, {"overwrite", true}}, R"(<ok: "a -> b dry=unset overwrite=true">)"},
      {{{"to", "b"}, {"from", "a"}, {"overwrite", false}, {"dryRun", true}},
       R"(<ok: "a -> b dry=yes overwrite=false">)"},
      {{{"from", "a"}, {"to", "b"}, {"overwrite", true}, {"dryRun", nullptr}},
       R"(<ok: "a -> b dry=unset overwrite=true">)"},
      // The first bad key in the row's order is the one reported.
      {{{"from", 1}, {"to", 2}, {"overwrite", true}},
       "invalid args `to` for command `move`: invalid type: integer `2`, expected a string"},
      {{{"from", "a"}, {"to", "b"}},
       "invalid args `overwrite` for command `move`: command move missing required key overwrite"},
      {{{"from", "a"}, {"to", "b"}, {"overwrite", true}, {"dryRun", 0}},
       "invalid args `dryRun` for command `move`: invalid type: integer `0`, expected a boolean"},
      // Picture bytes for a command that takes none: refused before its body runs, never ignored.
      {{{"from", "a"}, {"to", "b"}, {"overwrite", true}, {"imageData", Json::binary({1, 2})}},
       "invalid args `imageData` for command `move`: command move takes no picture bytes"},
      {{{"from", "a"}, {"to", "b"}, {"overwrite", true}, {"imageData", Json::binary({})}},
       "invalid args `imageData` for command `move`: command move takes no picture bytes"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call_command(sh, "move", c.args)), c.answer) << c.args.dump();
}

TEST(KeyedArguments, ThePageSeesTheKeysInTheRowsOrderWithTheirMembersTypes) {
  const auto& params = move_table().commands().front().params;
  ASSERT_EQ(params.size(), 4u);
  const struct {
    const char* key;
    const char* ts;
    bool required;
    const char* rules;
  } expected[] = {{"to", "string", true, "where"},
                  {"overwrite", "boolean", true, ""},
                  {"from", "string", true, ""},
                  {"dryRun", "boolean", false, ""}};
  for (std::size_t i = 0; i < params.size(); ++i) {
    EXPECT_EQ(params[i].key, expected[i].key);
    EXPECT_EQ(params[i].ts, expected[i].ts) << params[i].key;
    EXPECT_EQ(params[i].required, expected[i].required) << params[i].key;
    EXPECT_EQ(params[i].rules, expected[i].rules) << params[i].key;
  }
}

// A closed text: the map types it as the union of its texts, and the reader still takes any
// text, so that the command itself answers one it does not know.
constexpr std::array<const char*, 2> kSides{"left", "right"};
struct Turn {
  std::string side;
  std::optional<std::string> then;
};
[[maybe_unused]] auto describe(std::type_identity<Turn>) {
  return record<Turn>("Turn", closed_text("side", &Turn::side, kSides), closed_text("then", &Turn::then, kSides));
}

TEST(ClosedText, IsTypedAsItsTextsAndReadAsAnyText) {
  TsTypes types;
  EXPECT_EQ(ts_type<std::vector<Turn>>(types), "Turn[]");
  EXPECT_EQ(types.records.at("Turn"), "{\n  side: \"left\" | \"right\";\n  then: \"left\" | \"right\" | null;\n}");
  Turn turn;
  EXPECT_EQ(shell::detail::convert(Json{{"side", "up"}, {"then", nullptr}}, turn), std::nullopt);
  EXPECT_EQ(turn.side, "up");
  EXPECT_EQ(encode(Turn{"left", "right"}), (Json{{"side", "left"}, {"then", "right"}}));
}

TEST(KeyedArguments, AKeyNamedTwiceIsADeclarationFault) {
  CommandTable t("test");
  EXPECT_THROW(
      t.blocking<&describe_move>("move", keys(arg("to", &Move::to), arg("to", &Move::from),
                                              arg("overwrite", &Move::overwrite), arg("dryRun", &Move::dry_run))),
      std::logic_error);
}

}  // namespace

// A row names the events it may emit by their declarations; a bare name does not compile.
static_assert(std::is_convertible_v<EventDef<int>, EmittedEvent>);
static_assert(std::is_convertible_v<EventPattern<int>, EmittedEvent>);
static_assert(!std::is_convertible_v<const char*, EmittedEvent>);
static_assert(!std::is_convertible_v<std::string, EmittedEvent>);
