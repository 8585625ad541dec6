#pragma once
// A fresh library with the import commands registered over a real pool, projects made as real
// folders with their `.uproject` and package files under `Content`, and the "import_progress"
// events kept in order.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "command_calls.hpp"
#include "db/sql.hpp"
#include "library.hpp"
#include "sample_project.hpp"
#include "shell/command.hpp"
#include "temp_env.hpp"
#include "unreal/import_commands.hpp"

namespace orlix::test {

class ImportLibrary : public ::testing::Test {
 protected:
  struct Project {
    std::int64_t id = 0;
    std::filesystem::path folder;
    std::filesystem::path uproject;
    std::filesystem::path content() const { return folder / "Content"; }
  };

  ImportLibrary() {
    shell.manage(lib.open_pool({.max_size = 3}));
    shell::register_table(shell, unreal::import_commands());
    (void)shell.events().listen("import_progress", [this](const Json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(payload);
    });
  }

  // A project folder with its `.uproject`; registered in the library unless `registered` is false.
  Project project(const std::string& name, bool registered = true) {
    Project p;
    p.folder = lib.root() / "projects" / name;
    std::filesystem::create_directories(p.folder);
    p.uproject = p.folder / (name + ".uproject");
    write_file(p.uproject, sample::kUprojectText);
    if (registered) {
      auto r = db::sql::execute(lib.conn(), "INSERT INTO projects (name, path, uuid) VALUES (?, ?, ?)", name,
                                p.uproject.string(), "uuid-" + name);
      if (!r) throw std::runtime_error(r.error());
      p.id = lib.conn().last_insert_rowid();
    }
    return p;
  }

  std::int64_t asset(const Project& p, const std::string& object_path, const char* dependencies = nullptr) {
    std::optional<std::string> deps;
    if (dependencies) deps = dependencies;
    auto r = db::sql::execute(lib.conn(),
                              "INSERT INTO assets (project_id, name, path, asset_type, created_at, "
                              "dependency_paths_json) VALUES (?, ?, ?, 'StaticMesh', 1000, ?)",
                              p.id, object_path, object_path, deps);
    if (!r) throw std::runtime_error(r.error());
    return lib.conn().last_insert_rowid();
  }

  // A file under the project's `Content` folder, `relative` written with "/".
  static void package(const Project& p, const std::string& relative, const std::string& content = "package") {
    std::filesystem::create_directories((p.content() / relative).parent_path());
    write_file(p.content() / relative, content);
  }

  shell::CommandResult call(const std::string& name, Json args) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto r = call_command(shell, name, std::move(args));
    output_ = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return r;
  }

  std::vector<Json> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

  const std::string& output() const { return output_; }

  FreshLibrary lib;
  shell::Shell shell{4};

 private:
  // Guards events_ and output_.
  std::mutex mutex_;
  std::vector<Json> events_;
  std::string output_;
};

}  // namespace orlix::test
