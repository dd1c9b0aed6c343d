// Makes every open of a new file descriptor fail with EMFILE while it lives,
// root included: a failed open that no privilege bypasses.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <stdexcept>

namespace zelvora::test {

class NoFreeDescriptors {
  public:
    NoFreeDescriptors() {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) throw std::runtime_error("getrlimit");
        // The lowest free descriptor: every one below it is in use.
        int probe = ::open("/dev/null", O_RDONLY);
        if (probe < 0) throw std::runtime_error("open /dev/null");
        ::close(probe);
        rlimit limited = saved_;
        limited.rlim_cur = static_cast<rlim_t>(probe);
        if (::setrlimit(RLIMIT_NOFILE, &limited) != 0) throw std::runtime_error("setrlimit");
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

  private:
    rlimit saved_{};
};

}  // namespace zelvora::test
