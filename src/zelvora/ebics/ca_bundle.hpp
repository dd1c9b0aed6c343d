// The CA certificate bundle against which EBICS servers are verified: the
// system's (Debian's ca-certificates), looked up once when the module loads.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace zelvora::ebics {

// The places the system keeps its bundle, in the order they are tried.
std::span<const std::string> ca_bundle_candidates();

// The first candidate that is a readable regular file, or none.
std::optional<std::string> find_ca_bundle(std::span<const std::string> candidates);

// The bundle of this system; an ImportError when it has none.
std::string ca_bundle_path();

}  // namespace zelvora::ebics
