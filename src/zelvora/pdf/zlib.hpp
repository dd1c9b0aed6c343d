// zlib streams of the writer: compressed page contents and PNG image data.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvora::pdf {

std::string deflate_bytes(std::string_view data);

// Inflates a zlib stream that must hold at least expected_size bytes; a
// RuntimeError with message for a stream that is corrupt or too short.
std::string inflate_bytes(std::string_view data, std::size_t expected_size,
                          const std::string& message);

}  // namespace zelvora::pdf
