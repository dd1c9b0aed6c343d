#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <zelvora/core/new_file.hpp>

namespace zelvora::core {

int write_new_file(const std::string& path, std::string_view data, bool sync, std::optional<mode_t> mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int error = mode && ::fchmod(fd, *mode) != 0 ? errno : 0;
    for (std::size_t done = 0; done < data.size() && !error;) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            error = n == 0 ? EIO : errno;
    }
    if (!error && sync && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (error) ::unlink(path.c_str());
    return error;
}

}  // namespace zelvora::core
