// ZIP archives of a delivery's files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <zelvora/core/types.hpp>

namespace zelvora::datev {

using NamedFile = std::pair<std::string, core::Bytes>;

// A ZIP archive whose members, deflated, hold the files under their names.
// Without files it is the bare end record of an archive without members.
core::Bytes zip_archive(const std::vector<NamedFile>& files);

}  // namespace zelvora::datev
