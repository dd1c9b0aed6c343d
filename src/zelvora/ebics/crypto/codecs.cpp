#include <zelvora/ebics/crypto/codecs.hpp>

#include <openssl/rand.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>

#include <zelvora/core/codec.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/ebics/crypto/aes.hpp>
#include <zelvora/xml/parser.hpp>

#include "openssl.hpp"

namespace zelvora::ebics::crypto {

namespace {

std::atomic<std::uint64_t> limit{std::uint64_t(1) << 30};

[[noreturn]] void too_large(std::uint64_t bytes) {
    throw core::ValueError("data inflates to more than " + std::to_string(bytes) + " bytes");
}

struct ZipArchive {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFile {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

[[noreturn]] void zip_failure(zip_error_t* error, std::string_view name) {
    int code = zip_error_code_zip(error);
    if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS || code == ZIP_ER_EOF)
        throw ZipError("File is not a zip file");
    if (code == ZIP_ER_CRC) throw ZipError("Bad CRC-32 for file " + core::repr(name));
    throw ZipError(zip_error_strerror(error));
}

// Calls member(name, content) for every member in the archive's order.
template <class Member>
void read_members(std::string_view data, Member&& member) {
    // libzip opens empty data as an empty archive.
    if (data.empty()) throw ZipError("File is not a zip file");
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
    if (!source) zip_failure(&error, {});
    std::unique_ptr<zip_t, ZipArchive> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        std::unique_ptr<zip_error_t, void (*)(zip_error_t*)> owned(&error, zip_error_fini);
        zip_failure(&error, {});
    }
    zip_error_fini(&error);

    const std::uint64_t cap = limit.load();
    std::uint64_t total = 0;
    auto count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), i, ZIP_FL_ENC_GUESS);
        if (!name) zip_failure(zip_get_error(archive.get()), {});
        std::unique_ptr<zip_file_t, ZipFile> file(zip_fopen_index(archive.get(), i, 0));
        if (!file) zip_failure(zip_get_error(archive.get()), name);
        core::Bytes content;
        char buffer[65536];
        for (;;) {
            auto got = zip_fread(file.get(), buffer, sizeof buffer);
            if (got < 0) zip_failure(zip_file_get_error(file.get()), name);
            if (got == 0) break;
            total += static_cast<std::uint64_t>(got);
            if (total > cap) too_large(cap);
            content.append(buffer, static_cast<std::size_t>(got));
        }
        member(core::Text(name), std::move(content));
    }
}

// Keeps the first place of a name and the last content under it.
template <class Value>
void put(std::vector<std::pair<core::Text, Value>>& members, core::Text name, Value value) {
    for (auto& [n, v] : members)
        if (n == name) {
            v = std::move(value);
            return;
        }
    members.emplace_back(std::move(name), std::move(value));
}

core::Text iso_date(const core::Date& date) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
    return text;
}

core::Date date_of(const core::DateValue& value) {
    if (auto* d = std::get_if<core::Date>(&value)) return *d;
    if (auto* dt = std::get_if<core::DateTime>(&value)) return dt->date;
    throw core::ValueError("no date");
}

bool given(const DateArgument& a) {
    return a.iso ? !a.iso->empty() : !std::holds_alternative<std::monostate>(a.value);
}

core::Date resolve(const DateArgument& a) {
    if (a.iso) return date_of(core::parse_iso8601(*a.iso, false, a.is_bytes));
    return date_of(a.value);
}

core::Date today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace

std::uint64_t inflation_limit() { return limit.load(); }
void set_inflation_limit(std::uint64_t bytes) { limit.store(bytes); }

core::Text nonce(std::size_t size) {
    core::Bytes random(size, '\0');
    if (size &&
        RAND_bytes(reinterpret_cast<unsigned char*>(random.data()), static_cast<int>(size)) != 1)
        ossl::fail("random bytes");
    auto text = core::hexlify(random);
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

core::Text pack(std::string_view data, std::string_view aes_key) {
    uLongf size = compressBound(data.size());
    core::Bytes compressed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), data.size(),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw core::RuntimeError("Error while compressing data");
    compressed.resize(size);
    if (!aes_key.empty()) compressed = aes_encrypt(compressed, aes_key);
    return core::b64encode(compressed);
}

core::Bytes unpack(std::string_view data, std::string_view aes_key, bool is_text) {
    auto decoded = core::b64decode(data, is_text);
    if (!aes_key.empty()) decoded = aes_decrypt(decoded, aes_key);
    return inflate(decoded, limit.load());
}

core::Bytes inflate(std::string_view data, std::uint64_t cap) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw core::RuntimeError("Error while preparing to decompress");
    std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&stream, inflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    core::Bytes out;
    char buffer[65536];
    const std::string truncated =
        "Error -5 while decompressing data: incomplete or truncated stream";
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        int status = ::inflate(&stream, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR) throw DecompressionError(truncated);
        if (status != Z_OK && status != Z_STREAM_END)
            throw DecompressionError("Error " + std::to_string(status) +
                                     " while decompressing data" +
                                     (stream.msg ? std::string(": ") + stream.msg : ""));
        auto produced = sizeof buffer - stream.avail_out;
        if (out.size() + produced > cap) too_large(cap);
        out.append(buffer, produced);
        if (status == Z_STREAM_END) break;
        // Nothing left to read and room left to write: the stream stops short.
        if (stream.avail_in == 0 && stream.avail_out != 0) throw DecompressionError(truncated);
    }
    return out;
}

std::vector<ZipMember> extract_zipfile(std::string_view data) {
    std::vector<std::pair<core::Text, core::Bytes>> members;
    read_members(data, [&](core::Text name, core::Bytes content) {
        put(members, std::move(name), std::move(content));
    });
    std::vector<ZipMember> out;
    out.reserve(members.size());
    for (auto& [name, content] : members) out.push_back({std::move(name), std::move(content)});
    return out;
}

std::vector<std::pair<core::Text, nlohmann::ordered_json>> extract_zipfile_xml(
    std::string_view data) {
    std::vector<std::pair<core::Text, nlohmann::ordered_json>> members;
    read_members(data, [&](core::Text name, core::Bytes content) {
        put(members, std::move(name), xml::XML(content).to_dict());
    });
    return members;
}

std::optional<DateRange> create_date_params(const DateArgument& start, const DateArgument& end) {
    if (!given(start) && !given(end)) return std::nullopt;
    core::Date from = given(start) ? resolve(start) : core::Date{2000, 1, 1};
    core::Date to = given(end) ? resolve(end) : today();
    return DateRange{iso_date(from), iso_date(to)};
}

}  // namespace zelvora::ebics::crypto
