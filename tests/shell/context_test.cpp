/*
 * Checks the context built from a table of embedded files, the version parser, and the helper that
 * runs a function on a thread of a given stack size. The table in the first test holds an empty
 * /index.html, so an entry under that path is enough for the build to succeed.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "app/context.hpp"

using namespace orlix;
using namespace orlix::app;

TEST(AppContext, IdentityAndSettings) {
  static const std::string_view hashes[] = {"'sha256-abc'"};
  static const doors::EmbeddedFile files[] = {{"/index.html", "", 0}};
  doors::EmbeddedTable table{files, hashes};
  auto c = build_app_context(table);
  EXPECT_EQ(c.product_name, "Orlix View");
  EXPECT_EQ(c.version.major, 0u);
  EXPECT_EQ(c.version.minor, 1u);
  EXPECT_EQ(c.version.patch, 1u);
  EXPECT_EQ(c.identifier, "com.orlix.view");
  EXPECT_EQ(c.package_name, "orlix");
  EXPECT_EQ(c.updater.install_mode, "passive");
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/latest.json"));
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_EQ(c.default_icon.size(), 4096u);
  EXPECT_EQ(c.permissions["window"], "main");
  auto window_ops = c.permissions["permissions"]["window"];
  // Whole entries are compared, so allow-toggle-maximize does not count as allow-maximize.
  EXPECT_NE(std::find(window_ops.begin(), window_ops.end(), "allow-toggle-maximize"), window_ops.end());
  EXPECT_EQ(std::find(window_ops.begin(), window_ops.end(), "allow-maximize"), window_ops.end());
}

TEST(AppContext, MissingIndexFailsTheBuild) {
  doors::EmbeddedTable empty{};
  EXPECT_THROW(build_app_context(empty), std::runtime_error);
}

TEST(AppContext, SemanticVersions) {
  auto v = parse_semver("1.22.3-beta.1+build5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, "beta.1");
  // In turn: a missing part, a leading zero, letters, an empty tail after the dash, empty text,
  // and an empty middle part.
  for (auto bad : {"0.1", "01.1.1", "a.b.c", "0.1.1-", "", "1..1"}) EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(AppContext, BuiltOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto probe = [](void* arg) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    // The probe measures the thread it runs on and writes through arg into the test's local, which
    // must therefore outlive it.
    pthread_attr_getstacksize(&attr, static_cast<std::size_t*>(arg));
    pthread_attr_destroy(&attr);
  };
  ASSERT_TRUE(run_on_thread_with_stack(8'388'608, "ctx", probe, &stack));
  EXPECT_GE(stack, 8'388'608u);
}
