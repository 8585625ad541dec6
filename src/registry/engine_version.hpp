#pragma once
// Reading what Unreal project files say about themselves.
#include <optional>
#include <string>

namespace orlix::registry {

// The engine version a `.uproject` names: "EngineAssociation" when it is a string (an empty
// one included), else "EngineVersion" when that is a string; none otherwise. Tolerates a
// byte-order mark, Windows line breaks and raw control characters. Prints on standard output
// when the file does not parse or names no version; an unreadable file gives none silently.
std::optional<std::string> read_uproject_engine_version(const std::string& uproject_path);

}  // namespace orlix::registry
