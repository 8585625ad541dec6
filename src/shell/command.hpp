#pragma once
// Commands declared once. Each area keeps one table; a row names the command as the page sends
// it, the keys of its parameters with their rules, the convention it runs under and the events
// it may emit. The parameter and result types come from the body, a plain typed function:
//
//   std::expected<DbStats, std::string> get_db_stats(shell::DataCall& call);
//   std::expected<WalStatus, std::string> force_wal_checkpoint(shell::DataCall& call,
//                                                              std::optional<std::string> mode);
//
//   table.data<&get_db_stats>("get_db_stats");
//   table.data<&force_wal_checkpoint>("force_wal_checkpoint",
//                                     {{"mode", "PASSIVE, FULL, RESTART or TRUNCATE; PASSIVE when absent"}});
//
// From the table come the dispatcher's wrappers (arguments read by the shared reader on the
// calling thread, the body run under its convention, the result encoded by `encode`) and the
// page's typed command and event map (tools/ipc_map). A `std::optional` parameter is optional
// (absent or null); every other one is required.
//
// A body with two or more arguments of one JSON type takes them as one record instead, and its
// row names each key beside the member it fills, so that no list of keys can be out of step
// with the parameters:
//
//   struct TagLinks { std::vector<std::int64_t> asset_ids; std::vector<std::int64_t> tag_ids; };
//   std::expected<void, std::string> add_tags_to_assets(shell::DataCall& call, TagLinks args);
//
//   table.data<&add_tags_to_assets>("add_tags_to_assets", shell::keys(shell::arg("assetIds", &TagLinks::asset_ids),
//                                                                     shell::arg("tagIds", &TagLinks::tag_ids)));
#include <algorithm>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "db/pool.hpp"
#include "shell/args.hpp"
#include "shell/convention.hpp"
#include "shell/shell.hpp"
#include "util/record.hpp"

namespace orlix::shell {

// Where a body runs: on the calling (event-loop) thread, on the blocking pool, or on the
// blocking pool holding one connection of the library's pool.
enum class Convention { EventLoop, Blocking, Data };

// What every body receives.
struct Call {
  Shell& shell;
  const std::string& command;
};
// What a data command's body receives: the call and its borrowed connection.
struct DataCall {
  Shell& shell;
  const std::string& command;
  db::Connection& conn;
};

// For a blocking body that must answer something before it borrows a connection (an argument
// check): runs `fn(db::Connection&)` on one connection of the library's pool, or answers the
// pool's error the way the data convention does.
template <class F>
auto with_connection(Call& call, F fn, PoolError pool_error = PoolError::Prefixed)
    -> decltype(fn(std::declval<db::Connection&>())) {
  auto lease = call.shell.state<db::DbPool>()->get();
  if (!lease) return std::unexpected(pool_error_text(pool_error, lease.error()));
  return fn(**lease);
}

// An event with a typed payload, named once.
template <class Payload>
struct EventDef {
  const char* name;
};

// Emits a declared event; answers the bus's refusal.
template <class Payload>
std::expected<void, std::string> emit_event(Shell& shell, EventDef<Payload> event, const Payload& payload) {
  return shell.events().emit(event.name, encode(payload));
}
// The same for code that holds the bus alone.
template <class Payload>
std::expected<void, std::string> emit_event(EventBus& events, EventDef<Payload> event, const Payload& payload) {
  return events.emit(event.name, encode(payload));
}

// A family of events named by a fixed prefix and a caller's suffix (one per running job), all
// with one payload type.
template <class Payload>
struct EventPattern {
  const char* prefix;
  std::string name(std::string_view suffix) const { return std::string(prefix).append(suffix); }
};

// An event a command row says it may emit: a declaration, never a bare name.
struct EmittedEvent {
  template <class Payload>
  constexpr EmittedEvent(EventDef<Payload> def) : name(def.name) {}
  template <class Payload>
  constexpr EmittedEvent(EventPattern<Payload> def) : name(def.prefix) {}
  const char* name;
};

// Who sends an event: the core (the page listens) or the page (core listeners hear it).
enum class EventSource { Core, Page };

struct ParamSpec {
  const char* key;
  const char* rules = "";
};

// One key of a body's argument record, beside the member it fills.
template <class A, class M>
struct ArgKey {
  const char* key;
  M A::*member;
  const char* rules = "";
};
template <class A, class M>
constexpr ArgKey<A, M> arg(const char* key, M A::*member, const char* rules = "") {
  return {key, member, rules};
}
// Every key of the record, in the order they are read (the first bad key is the one reported).
template <class A, class... M>
struct ArgKeys {
  std::tuple<ArgKey<A, M>...> keys;
};
template <class A, class... M>
constexpr ArgKeys<A, M...> keys(ArgKey<A, M>... keys) {
  return {{keys...}};
}

struct ParamDecl {
  std::string key;
  std::string ts;
  bool required;
  std::string rules;
  bool is_path = false;  // a `PathText`: NUL refused
};

struct CommandDecl {
  std::string name;
  Convention convention;
  std::vector<ParamDecl> params;
  std::string result_ts;
  std::vector<std::string> emits;
  Wrapper wrapper;
};

struct EventDecl {
  std::string name;  // a pattern's prefix
  std::string payload_ts;
  EventSource source;
  bool pattern = false;
};

// Options of one row.
struct CommandOptions {
  std::vector<EmittedEvent> emits = {};
  // How a data command reports a pool that gives no connection (a blocking one through
  // `with_connection`), and whether a failed task's text gets "Task failed: " before it.
  PoolError pool_error = PoolError::Prefixed;
};

namespace detail {

template <class T>
struct expected_value;
template <class T>
struct expected_value<std::expected<T, std::string>> {
  using type = T;
};

template <class F>
struct body_traits;
template <class R, class C, class... P>
struct body_traits<R (*)(C&, P...)> {
  using result = typename expected_value<R>::type;
  using context = C;
  using params = std::tuple<std::remove_cvref_t<P>...>;
};

// The value type of a parameter: an optional one's inner type.
template <class P>
struct param_value {
  using type = P;
};
template <class T>
struct param_value<std::optional<T>> {
  using type = T;
};

template <class P>
P read_param(const Args& args, const std::string& key) {
  if constexpr (is_optional<P>::value)
    return args.opt<typename P::value_type>(key);
  else
    return args.req<P>(key);
}

template <class Tuple, std::size_t... I>
Tuple read_params(const Args& args, const std::vector<std::string>& keys, std::index_sequence<I...>) {
  // Braced initialisation reads left to right: the first bad key is the one reported.
  return Tuple{read_param<std::tuple_element_t<I, Tuple>>(args, keys[I])...};
}

template <class T>
CommandResult to_result(std::expected<T, std::string>&& r) {
  if (!r) return std::unexpected(std::move(r).error());
  if constexpr (std::is_void_v<T>)
    return Json(nullptr);
  else
    return encode(*r);
}

}  // namespace detail

class CommandTable {
 public:
  explicit CommandTable(std::string area) : area_(std::move(area)) {}

  // A command whose body runs on the blocking pool with one pooled connection.
  template <auto Body>
  CommandTable& data(std::string name, std::vector<ParamSpec> params = {}, CommandOptions options = {}) {
    return add<Body, Convention::Data>(std::move(name), std::move(params), std::move(options));
  }
  // A command whose body runs on the blocking pool.
  template <auto Body>
  CommandTable& blocking(std::string name, std::vector<ParamSpec> params = {}, CommandOptions options = {}) {
    return add<Body, Convention::Blocking>(std::move(name), std::move(params), std::move(options));
  }
  // A command answered at once on the calling thread; its body must not block.
  template <auto Body>
  CommandTable& on_loop(std::string name, std::vector<ParamSpec> params = {}, CommandOptions options = {}) {
    return add<Body, Convention::EventLoop>(std::move(name), std::move(params), std::move(options));
  }

  // The same, for a body that takes its arguments as one record.
  template <auto Body, class A, class... M>
  CommandTable& data(std::string name, ArgKeys<A, M...> keys, CommandOptions options = {}) {
    return add_keyed<Body, Convention::Data>(std::move(name), keys, std::move(options));
  }
  template <auto Body, class A, class... M>
  CommandTable& blocking(std::string name, ArgKeys<A, M...> keys, CommandOptions options = {}) {
    return add_keyed<Body, Convention::Blocking>(std::move(name), keys, std::move(options));
  }

  template <class Payload>
  CommandTable& event(EventDef<Payload> def, EventSource source = EventSource::Core) {
    events_.push_back(EventDecl{def.name, ts_type<Payload>(types_), source});
    return *this;
  }
  template <class Payload>
  CommandTable& event(EventPattern<Payload> def) {
    events_.push_back(EventDecl{def.prefix, ts_type<Payload>(types_), EventSource::Core, true});
    return *this;
  }

  const std::string& area() const { return area_; }
  const std::vector<CommandDecl>& commands() const { return commands_; }
  const std::vector<EventDecl>& events() const { return events_; }
  const TsTypes& types() const { return types_; }

 private:
  template <auto Body, Convention C>
  CommandTable& add(std::string name, std::vector<ParamSpec> specs, CommandOptions options);
  template <auto Body, Convention C, class A, class... M>
  CommandTable& add_keyed(std::string name, ArgKeys<A, M...> keys, CommandOptions options);
  // Adds the row whose arguments `read` takes from the call.
  template <auto Body, Convention C, class Read>
  CommandTable& add_row(CommandDecl decl, Read read, PoolError pool_error);
  template <class P>
  ParamDecl param_decl(const char* key, const char* rules);

  std::string area_;
  std::vector<CommandDecl> commands_;
  std::vector<EventDecl> events_;
  TsTypes types_;
};

// A table row that does not fit its body is a programming fault found at start-up.
[[noreturn]] void declaration_fault(const std::string& command, const std::string& what);

template <class P>
ParamDecl CommandTable::param_decl(const char* key, const char* rules) {
  using V = typename detail::param_value<P>::type;
  return ParamDecl{key, ts_type<V>(types_), !is_optional<P>::value, rules, std::is_same_v<V, PathText>};
}

template <auto Body, Convention C>
CommandTable& CommandTable::add(std::string name, std::vector<ParamSpec> specs, CommandOptions options) {
  using Params = typename detail::body_traits<decltype(Body)>::params;
  constexpr std::size_t kCount = std::tuple_size_v<Params>;
  if (specs.size() != kCount)
    declaration_fault(name, fmt::format("{} keys declared for {} parameters", specs.size(), kCount));

  CommandDecl decl{std::move(name), C, {}, {}, {}, {}};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (decl.params.push_back(param_decl<std::tuple_element_t<I, Params>>(specs[I].key, specs[I].rules)), ...);
  }
  (std::make_index_sequence<kCount>{});
  std::vector<std::string> keys;
  for (const auto& p : decl.params) keys.push_back(p.key);
  for (const auto& e : options.emits) decl.emits.emplace_back(e.name);
  return add_row<Body, C>(
      std::move(decl),
      [keys = std::move(keys)](const Args& args) {
        return detail::read_params<Params>(args, keys, std::make_index_sequence<kCount>{});
      },
      options.pool_error);
}

template <auto Body, Convention C, class A, class... M>
CommandTable& CommandTable::add_keyed(std::string name, ArgKeys<A, M...> keys, CommandOptions options) {
  using Params = typename detail::body_traits<decltype(Body)>::params;
  static_assert(std::is_same_v<Params, std::tuple<A>>, "a body read by keys takes its argument record alone");
  CommandDecl decl{std::move(name), C, {}, {}, {}, {}};
  std::apply([&](const auto&... k) { (decl.params.push_back(param_decl<M>(k.key, k.rules)), ...); }, keys.keys);
  for (std::size_t i = 0; i < decl.params.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (decl.params[i].key == decl.params[j].key)
        declaration_fault(decl.name, "key `" + decl.params[i].key + "` declared twice");
  for (const auto& e : options.emits) decl.emits.emplace_back(e.name);
  return add_row<Body, C>(
      std::move(decl),
      [keys](const Args& args) {
        A record{};
        // Left to right: the first bad key is the one reported.
        std::apply([&](const auto&... k) { ((record.*(k.member) = detail::read_param<M>(args, k.key)), ...); },
                   keys.keys);
        return Params{std::move(record)};
      },
      options.pool_error);
}

// Picture bytes (a binary `imageData`: an upload's octet-stream body, or its array as the doors
// read it) sent to a command whose row declares no `imageData` are refused, never ignored:
// "invalid args `imageData` for command `{}`: command {} takes no picture bytes".
void refuse_unasked_bytes(const Invocation& call);

template <auto Body, Convention C, class Read>
CommandTable& CommandTable::add_row(CommandDecl decl, Read read, PoolError pool_error) {
  using Traits = detail::body_traits<decltype(Body)>;
  using Result = typename Traits::result;
  using Params = typename Traits::params;
  if constexpr (C == Convention::Data)
    static_assert(std::is_same_v<typename Traits::context, DataCall>, "a data command's body takes DataCall&");
  else
    static_assert(std::is_same_v<typename Traits::context, Call>, "a command's body takes Call&");
  decl.result_ts = ts_type<Result>(types_);

  const bool takes_bytes = std::any_of(decl.params.begin(), decl.params.end(),
                                       [](const ParamDecl& p) { return p.key == "imageData"; });
  decl.wrapper = [read = std::move(read), pool_error, takes_bytes](Shell& shell, Invocation& call) {
    if (!takes_bytes) refuse_unasked_bytes(call);
    Params params = read(Args(call.name, call.args));
    if constexpr (C == Convention::Data) {
      run_data_command<db::DbPool>(
          shell, call,
          [&shell, name = call.name, params = std::move(params)](db::PooledConnection& lease) mutable -> CommandResult {
            DataCall ctx{shell, name, *lease};
            return detail::to_result(std::apply([&](auto&... p) { return Body(ctx, std::move(p)...); }, params));
          },
          pool_error);
    } else if constexpr (C == Convention::Blocking) {
      run_blocking(
          shell, call,
          [&shell, name = call.name, params = std::move(params)]() mutable -> CommandResult {
            Call ctx{shell, name};
            return detail::to_result(std::apply([&](auto&... p) { return Body(ctx, std::move(p)...); }, params));
          },
          task_failure_prefix(pool_error));
    } else {
      Call ctx{shell, call.name};
      call.reply(detail::to_result(std::apply([&](auto&... p) { return Body(ctx, std::move(p)...); }, params)));
    }
  };
  commands_.push_back(std::move(decl));
  return *this;
}

// Registers every command of a table with the dispatcher.
void register_table(Shell& shell, const CommandTable& table);

// The commands every shell answers, whatever areas are linked: `greet`.
const CommandTable& core_commands();

}  // namespace orlix::shell
