#pragma once
// Read-only looks at a project on disk that do not trust the project's files to be tidy:
// whole text files, hand-edited JSON, the exporter's link-data folder, the project's picture.
// None of them prints or writes anything.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::registry {

// The whole file as UTF-8 text; none when it cannot be opened or read or is not UTF-8.
std::optional<std::string> read_text_file(const std::string& path);

// The text with every TAB made a space and every other control character (U+0000 to U+001F,
// U+007F to U+009F), line breaks included, removed, so that hand-edited JSON parses.
std::string clean_json_text(const std::string& text);

// Whether a project's `OrlixLinkData` folder holds exported data: any entry but the
// exporter's `orlix_id.json` and its temporary ".tmp" files.
bool link_data_has_content(const std::string& folder);

// The picture that stands for a project, in storage form: <stem>.png/.jpg/.jpeg beside the
// `.uproject`, else Saved/AutoScreenshot.png/.jpg/.jpeg; none when there is none.
std::optional<std::string> find_project_preview(const std::string& uproject_path);

// The components of a stored asset folder text ("OrlixLinkData/Props/Chair", "/" or "\\"
// between names) when it names a folder strictly below `OrlixLinkData`; none for anything
// else: absolute, with a drive, a "." or ".." component, a NUL, or the link-data folder itself.
std::optional<std::vector<std::string>> link_data_components(std::string_view rel);

}  // namespace orlix::registry
