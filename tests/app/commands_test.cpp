#include <gtest/gtest.h>

#include <algorithm>

#include "app/commands.hpp"
#include "command_calls.hpp"
#include "command_names.hpp"

using namespace orlix;

TEST(CommandTable, EveryRegisteredNameIsACommandOfThePage) {
  shell::Shell sh;
  app::register_all_commands(sh);
  auto names = sh.command_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "greet"), names.end());
  for (const auto& n : names)
    EXPECT_NE(std::find(test::kCommandNames.begin(), test::kCommandNames.end(), n), test::kCommandNames.end())
        << n << " is not a command of the page";
  // Names of the page that are not built yet answer like any unknown name.
  for (auto n : test::kCommandNames) {
    if (std::find(names.begin(), names.end(), n) != names.end()) continue;
    auto r = test::call_command(sh, std::string(n));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), fmt::format("Command {} not found", n));
  }
}
