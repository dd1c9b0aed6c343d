#include <zip.h>
#include <memory>
#include <zelvora/core/error.hpp>
#include <zelvora/datev/archive.hpp>

namespace zelvora::datev {

namespace {

struct CloseArchive {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FreeSource {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct FiniError {
    void operator()(zip_error_t* error) const { zip_error_fini(error); }
};
using Archive = std::unique_ptr<zip_t, CloseArchive>;
using Source = std::unique_ptr<zip_source_t, FreeSource>;

[[noreturn]] void fail(zip_error_t* error) {
    throw core::IOError(std::string("cannot write ZIP archive: ") + zip_error_strerror(error));
}

// libzip writes no file at all for an archive without members.
constexpr char empty_archive[22] = {'P', 'K', 5, 6};

}  // namespace

core::Bytes zip_archive(const std::vector<NamedFile>& files) {
    if (files.empty()) return core::Bytes(empty_archive, sizeof empty_archive);

    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_error_t, FiniError> error_guard(&error);

    // The archive is built in memory: the buffer source outlives the archive.
    Source buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) fail(&error);
    zip_source_keep(buffer.get());
    Archive archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive) {
        zip_source_free(buffer.get());  // the reference the failed open did not take
        fail(&error);
    }
    for (const auto& [name, content] : files) {
        Source member(zip_source_buffer(archive.get(), content.data(), content.size(), 0));
        if (!member) fail(zip_get_error(archive.get()));
        zip_int64_t index = zip_file_add(archive.get(), name.c_str(), member.get(), 0);
        if (index < 0) fail(zip_get_error(archive.get()));
        member.release();  // owned by the archive now
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index),
                                     ZIP_CM_DEFLATE, 0) < 0)
            fail(zip_get_error(archive.get()));
    }
    if (zip_close(archive.get()) < 0) fail(zip_get_error(archive.get()));
    archive.release();

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(buffer.get(), &stat) < 0 || zip_source_open(buffer.get()) < 0)
        fail(zip_source_error(buffer.get()));
    core::Bytes out(static_cast<std::size_t>(stat.size), '\0');
    zip_int64_t read = zip_source_read(buffer.get(), out.data(), out.size());
    zip_source_close(buffer.get());
    if (read < 0 || static_cast<std::size_t>(read) != out.size())
        fail(zip_source_error(buffer.get()));
    return out;
}

}  // namespace zelvora::datev
