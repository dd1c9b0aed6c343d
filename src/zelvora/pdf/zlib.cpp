#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <zelvora/core/error.hpp>
#include <zelvora/pdf/zlib.hpp>

namespace zelvora::pdf {

namespace {

struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

Bytef* input_bytes(std::string_view data) {
    // zlib's input pointer is not const-qualified but is never written to.
    return reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
}

}  // namespace

std::string deflate_bytes(std::string_view data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, input_bytes(data),
                  static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw core::RuntimeError("compression failed");
    out.resize(size);
    return out;
}

std::string inflate_bytes(std::string_view data, std::size_t expected_size,
                          const std::string& message) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw core::RuntimeError("decompression failed");
    std::unique_ptr<z_stream, InflateEnd> guard(&stream);
    stream.next_in = input_bytes(data);
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), UINT_MAX));
    // The buffer grows with what the stream really holds: an image header
    // may claim any size, and is not trusted with the allocation.
    std::string out;
    std::size_t produced = 0;
    while (produced < expected_size) {
        if (produced == out.size())
            out.resize(produced + std::min(expected_size - produced,
                                           std::max<std::size_t>(produced, 1 << 16)));
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out =
            static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT_MAX));
        const uInt room = stream.avail_out;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        // Data past the expected size is ignored, as image readers do.
        if (rc != Z_OK) break;
    }
    if (produced < expected_size) throw core::RuntimeError(message);
    out.resize(expected_size);
    return out;
}

}  // namespace zelvora::pdf
