// The library's version, as the package reports it and the product texts show it.
#pragma once

#include <string_view>

namespace zelvora::core {

inline constexpr int version_info[3] = {4, 4, 1};
inline constexpr std::string_view version = "4.4.1";

}  // namespace zelvora::core
