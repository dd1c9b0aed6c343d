// The key file on disk: its JSON text, paths as the key ring names them, and
// the atomic replacement of the file.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>
#include <zelvora/core/types.hpp>

namespace zelvora::ebics::keyring {

// A leading "~" or "~user" expanded, made absolute and normalised (". ",
// "..", repeated separators), letter case kept.
core::Text absolute_path(std::string_view path);

// One JSON object: members sorted, two-blank indentation, ", " and ": "
// separators, ASCII only (\u escapes), no final line break.
core::Text dump_key_file(const nlohmann::json& keys);

// The parsed content of the regular file at path (symbolic links followed);
// none when there is no regular file. ValueError for non-ASCII bytes, text
// that is not JSON, or a top level that is not an object; IOError when the
// file cannot be read.
std::optional<nlohmann::json> read_key_file(const core::Text& path);

// Replaces the file at path (a symbolic link is followed and stays a link)
// with the text that content makes from what the file holds now (none when
// it holds no readable key mapping). The text goes to a new file of mode 0600
// in the same directory, synced, then renamed over the old one, and the
// directory is synced: readers see the old or the new file, never a partial
// one, and nobody but the owner can read it at any moment. The directory is
// locked (flock) from reading to renaming, so writers of other processes
// take turns; the key file itself is never locked.
void replace_key_file(const core::Text& path,
                      const std::function<core::Text(const std::optional<nlohmann::json>&)>& content);

// Writes data to the file at path the way the key file is written: to a new
// file in the same directory, then renamed over the path (a symbolic link is
// followed and stays a link), so that a failure leaves no file and no part of
// one. An existing file keeps its permissions; a new one gets the umask's.
// IOError naming path.
void write_file(const core::Text& path, std::string_view data);

// Called with the temporary file's path after it is written and synced and
// before the rename (tests inject failures here). Returns the previous hook.
using WriteHook = std::function<void(const core::Text& temporary)>;
WriteHook set_write_hook(WriteHook hook);

}  // namespace zelvora::ebics::keyring
