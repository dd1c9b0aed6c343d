#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <zelvora/core/error.hpp>
#include <zelvora/core/lockfile.hpp>
#include <zelvora/core/log.hpp>

namespace zelvora::core {

namespace {

constexpr auto poll_interval = std::chrono::milliseconds(50);

// The host's wording of a failed file operation.
IOError os_error(int errnum, const std::string& filename) {
    return IOError("[Errno " + std::to_string(errnum) + "] " + std::strerror(errnum) + ": '" +
                   filename + "'");
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

LockFile::LockFile(std::string path, std::optional<std::string> mode, double timeout)
    : path_(std::move(path)), mode_(std::move(mode)), timeout_(timeout) {
    if (!is_regular_file(path_)) throw ValueError("file does not exist");
    lock_dir_ = std::filesystem::absolute(path_).lexically_normal().string() + ".lock";
}

LockFile::~LockFile() {
    try {
        file_.reset();
        unlock();
    } catch (const std::exception& e) {
        get_logger("zelvora").warning("could not remove lock %s (%s)", lock_dir_, e.what());
    }
}

void LockFile::lock() {
    // Seconds as a double: an infinite or huge timeout waits for ever (no
    // overflow of the clock's integer ticks), NaN never times out either.
    const double deadline = seconds_now() + timeout_;
    for (;;) {
        if (::mkdir(lock_dir_.c_str(), 0777) == 0) {
            locked_ = true;
            return;
        }
        const int err = errno;
        if (err != EEXIST) throw os_error(err, lock_dir_);
        if (locked_) return;
        if (seconds_now() > deadline) throw RuntimeError("could not acquire lock");
        std::this_thread::sleep_for(poll_interval);
    }
}

void LockFile::unlock() {
    if (!locked_) return;
    locked_ = false;
    if (is_directory(lock_dir_) && ::rmdir(lock_dir_.c_str()) != 0 && errno != ENOENT)
        throw os_error(errno, lock_dir_);
}

std::FILE* LockFile::enter() {
    lock();
    if (mode_ && !mode_->empty()) {
        std::FILE* f = std::fopen(path_.c_str(), mode_->c_str());
        if (f == nullptr) throw os_error(errno, path_);
        file_.reset(f);
        return f;
    }
    return nullptr;
}

void LockFile::exit() {
    if (file_) {
        std::FILE* f = file_.release();
        if (std::fclose(f) != 0) throw os_error(errno, path_);
    }
    unlock();
}

LockScope::~LockScope() {
    if (!open_) return;
    try {
        lock_.exit();
    } catch (const std::exception& e) {
        get_logger("zelvora").warning("could not release lock %s (%s)", lock_.lock_dir(), e.what());
    }
}

void LockScope::close() {
    if (!open_) return;
    open_ = false;
    lock_.exit();
}

}  // namespace zelvora::core
