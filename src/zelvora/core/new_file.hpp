// Writing a file that did not exist before, for writers that build the whole
// file under a temporary name and move it into place afterwards.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace zelvora::core {

// Writes data into a file that this call creates (O_EXCL: nothing that was
// there is written over), with the process's umask, or with mode when given;
// synced to disk with sync. 0, or the error (errno) after which the file is
// gone again; EEXIST when something is there already.
int write_new_file(const std::string& path, std::string_view data, bool sync = false,
                   std::optional<mode_t> mode = std::nullopt);

}  // namespace zelvora::core
