// An advisory lock on one existing file, shared between processes: a
// directory named like the file with ".lock" appended. Whoever creates the
// directory holds the lock; removing it releases the lock. The directory
// records no owner, so a lock left behind by a crashed process stays in force
// until someone removes it.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace zelvora::core {

class LockFile {
  public:
    // path must name an existing regular file (ValueError "file does not
    // exist"). mode is the open mode used by enter() ("r+", "r+b"); without
    // one enter() opens nothing. Touches nothing on disk.
    explicit LockFile(std::string path, std::optional<std::string> mode = std::nullopt,
                      double timeout = 0.5);
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    // Releases the lock if this object holds it; a failing release is logged.
    ~LockFile();

    // The path as the caller passed it; the lock directory next to its
    // absolute, normalised form.
    const std::string& path() const noexcept { return path_; }
    const std::string& lock_dir() const noexcept { return lock_dir_; }
    const std::optional<std::string>& mode() const noexcept { return mode_; }
    // Seconds lock() waits; read anew by every lock().
    double timeout() const noexcept { return timeout_; }
    void set_timeout(double seconds) noexcept { timeout_ = seconds; }
    bool locked() const noexcept { return locked_; }
    // The file opened by enter(), or nullptr.
    std::FILE* file() const noexcept { return file_.get(); }

    // Creates the lock directory, polling every 0.05 s while it exists until
    // timeout has passed (RuntimeError "could not acquire lock"). Returns at
    // once when this object already holds the lock. Other failures of the
    // directory creation raise IOError without waiting.
    void lock();
    // Removes the lock directory if this object holds the lock; otherwise
    // does nothing, so it never releases someone else's lock.
    void unlock();

    // Context use: enter() takes the lock, then opens path() in mode() and
    // returns the file (nullptr without a mode; the lock stays held if the
    // opening fails). exit() closes the file, then releases the lock.
    std::FILE* enter();
    void exit();

  private:
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    std::string path_;
    std::string lock_dir_;
    std::optional<std::string> mode_;
    double timeout_;
    std::unique_ptr<std::FILE, Close> file_;
    bool locked_ = false;
};

// A held LockFile for one scope: enter() on construction, exit() on
// destruction. close() leaves the scope early and reports failures that the
// destructor can only log.
class LockScope {
  public:
    explicit LockScope(LockFile& lock) : lock_(lock) { file_ = lock_.enter(); }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;
    ~LockScope();

    std::FILE* file() const noexcept { return file_; }
    void close();

  private:
    LockFile& lock_;
    std::FILE* file_ = nullptr;
    bool open_ = true;
};

}  // namespace zelvora::core
