/*
 * Assembles the application's context: name, version, update settings, embedded interface,
 * permissions and icon. build_app_context does the work and throws when the version or the
 * interface is unusable. build_app_context_on_thread runs it on a thread with a stack of chosen
 * size, waits for it, and ends the program with code 101 if the thread cannot start or the build
 * fails. The embedded table is passed on by address, so it must outlive the context.
 */
#include "app/context.hpp"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <iterator>

#include "app/window_icon.hpp"
#include "util/log.hpp"

#ifndef ORLIX_UPDATER_ENDPOINT
#error "ORLIX_UPDATER_ENDPOINT is a build setting"
#endif
#ifndef ORLIX_UPDATER_PUBKEY
#error "ORLIX_UPDATER_PUBKEY is a build setting"
#endif

namespace orlix::app {

namespace {

// Most areas are a plain list of permission names. "fs" and "opener" are objects instead, because
// they also carry the paths or address patterns their permissions apply to.
Json permission_set() {
  // Window "main" only; the application's own commands need no permission.
  return Json{
      {"window", "main"},
      {"permissions",
       Json{
           {"app", Json::array({"allow-name", "allow-version", "allow-identifier", "allow-bundle-type",
                                "allow-shell-version", "allow-add-listener", "allow-remove-listener"})},
           {"event", Json::array({"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"})},
           {"image", Json::array({"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"})},
           {"menu", Json::array({"default"})},
           {"path", Json::array({"allow-basename", "allow-dirname", "allow-extname", "allow-is-absolute", "allow-join",
                                 "allow-normalize", "allow-resolve", "allow-resolve-directory"})},
           {"resources", Json::array({"allow-close"})},
           {"tray", Json::array({"default"})},
           {"webview", Json::array({"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                    "allow-internal-toggle-devtools"})},
           {"window", Json::array({"allow-read-state", "allow-minimize", "allow-toggle-maximize", "allow-close",
                                   "allow-start-dragging"})},
           {"fs", Json{{"allow", Json::array({"exists", "read-dir", "read-file", "read-text-file",
                                              "read-text-file-lines", "mkdir"})},
                       {"scope", Json::array({"$APPDATA/**", "$APPCONFIG/**", "$APPCACHE/**", "$APPLOG/**"})},
                       {"deny", Json::array({"$APPLOCALDATA/EBWebView/**"})}}},
           {"opener", Json{{"allow", Json::array({"open-url", "reveal-item-in-dir"})},
                           {"urls", Json::array({"mailto:*", "tel:*", "http://*", "https://*"})}}},
           {"process", Json::array({"allow-exit", "allow-restart"})},
           {"updater", Json::array({"allow-check", "allow-download", "allow-install", "allow-download-and-install"})},
       }},
  };
}

// Carries the input to the building thread and the result back. The pointers refer to the caller's
// arguments, which stay alive because the caller waits for the thread. `ok` turns true only after
// the context is complete.
struct ThreadJob {
  const doors::EmbeddedTable* files;
  const EndpointSettings* endpoints;
  AppContext context;
  std::string failure;
  bool ok = false;
};

// An exception that left the thread's start function would end the program at once, so its text is
// kept in `failure` for the caller to log.
void build_job(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    job->context = build_app_context(*job->files, *job->endpoints);
    job->ok = true;
  } catch (const std::exception& e) {
    job->failure = e.what();
  }
}

// pthread_create passes a single pointer, so the function, its argument and the thread's name
// travel together.
struct Trampoline {
  void (*fn)(void*);
  void* arg;
  const char* name;
};

void* trampoline(void* p) {
  auto* t = static_cast<Trampoline*>(p);
  // Linux allows 15 characters and the closing zero; "context-builder" has exactly 15. With a
  // longer name the call fails and the thread runs on without it.
  pthread_setname_np(pthread_self(), t->name);
  t->fn(t->arg);
  return nullptr;
}

}  // namespace

EndpointSettings release_endpoints() {
  return EndpointSettings{.update_endpoint = ORLIX_UPDATER_ENDPOINT,
                          .update_pubkey = ORLIX_UPDATER_PUBKEY,
                          .resources_endpoint = ORLIX_UPDATER_ENDPOINT,  // its host serves the resource manifest
                          .allow_loopback_http = false};
}

const char* program_version() { return ORLIX_VERSION; }

AppContext build_app_context(const doors::EmbeddedTable& files, const EndpointSettings& endpoints) {
  AppContext c;
  c.product_name = "Orlix View";
  c.version_text = program_version();
  auto version = parse_semver(c.version_text);
  if (!version) throw std::runtime_error("invalid version " + c.version_text + ": " + version.error());
  c.version = *version;
  c.identifier = kAppIdentifier;
  c.dev_url = "http://localhost:1420/";
  c.dist_dir = "../build";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  // An empty endpoint leaves the list empty instead of adding an empty address to it.
  if (!endpoints.update_endpoint.empty()) c.updater.endpoints = {endpoints.update_endpoint};
  c.updater.pubkey = endpoints.update_pubkey;
  c.resources_endpoint = endpoints.resources_endpoint;
  c.allow_loopback_http = endpoints.allow_loopback_http;
  c.updater.install_mode = "passive";
  c.asset_protocol_enabled = true;
  c.files = &files;
  // Checked here so that a build without its start page fails at start-up with a clear message.
  if (find_embedded(files, "/index.html") == nullptr) throw std::runtime_error("embedded interface has no /index.html");
  for (auto h : files.script_hashes) c.script_hashes.emplace_back(h);
  c.package_name = "orlix";
  c.permissions = permission_set();
  c.default_icon.assign(std::begin(kWindowIconRgba), std::end(kWindowIconRgba));
  return c;
}

// Answers false when the thread could not be set up, in which case `fn` never ran, and true once
// `fn` has returned.
bool run_on_thread_with_stack(std::size_t stack_bytes, const char* name, void (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (pthread_attr_setstacksize(&attr, stack_bytes) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
  Trampoline t{fn, arg, name};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, trampoline, &t);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  // `t` lives on this stack and the thread reads it, so the function must not return before the
  // thread ends.
  pthread_join(thread, nullptr);
  return true;
}

AppContext build_app_context_on_thread(const doors::EmbeddedTable& files, const EndpointSettings& endpoints) {
  ThreadJob job{&files, &endpoints, {}, {}, false};
  // 8'388'608 bytes are 8 * 1024 * 1024, the 8 MiB named in the message below.
  if (!run_on_thread_with_stack(8'388'608, "context-builder", build_job, &job)) {
    log::err("unable to create thread with 8MiB stack");
    std::exit(101);
  }
  if (!job.ok) {
    log::err("[Orlix] ❌ error while creating the generated application context: {}", job.failure);
    std::exit(101);
  }
  // A member of a local is not moved by a plain return; without std::move the whole context would
  // be copied.
  return std::move(job.context);
}

}  // namespace orlix::app
