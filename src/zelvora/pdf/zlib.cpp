#include <zlib.h>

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
    std::string out(expected_size, '\0');
    stream.next_in = input_bytes(data);
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&stream, Z_FINISH);
    // Data past the expected size is ignored, as image readers do.
    const bool filled = rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR;
    if (!filled || stream.avail_out != 0) throw core::RuntimeError(message);
    return out;
}

}  // namespace zelvora::pdf
