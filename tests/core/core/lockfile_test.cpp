#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <zelvora/core/error.hpp>
#include <zelvora/core/lockfile.hpp>

namespace zelvora::core {
namespace {

namespace fs = std::filesystem;

class LockFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zelvora-lock-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        file_ = (dir_ / "M000001.pdf").string();
        std::ofstream(file_) << "counter 000001\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string lock_dir() const { return file_ + ".lock"; }

    fs::path dir_;
    std::string file_;
};

void expect_message(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), message);
    }
}

TEST_F(LockFileTest, RefusesWhatIsNoRegularFile) {
    for (const std::string& path : {(dir_ / "missing").string(), dir_.string()}) {
        EXPECT_THROW(LockFile{path}, ValueError) << path;
        expect_message([&] { LockFile lock(path); }, "file does not exist");
    }
}

TEST_F(LockFileTest, LockCreatesAndUnlockRemovesTheDirectory) {
    LockFile lock(file_);
    EXPECT_FALSE(fs::exists(lock_dir())) << "construction touches nothing";
    EXPECT_EQ(lock.lock_dir(), lock_dir());
    EXPECT_EQ(lock.timeout(), 0.5);
    lock.lock();
    EXPECT_TRUE(lock.locked());
    EXPECT_TRUE(fs::is_directory(lock_dir()));
    EXPECT_TRUE(fs::is_empty(lock_dir()));
    lock.lock();  // re-entry: counts nothing
    lock.unlock();
    EXPECT_FALSE(lock.locked());
    EXPECT_FALSE(fs::exists(lock_dir())) << "one unlock releases a re-entered lock";
    lock.unlock();  // not held: nothing happens
}

TEST_F(LockFileTest, RelativePathLocksNextToTheAbsolutePath) {
    const auto cwd = fs::current_path();
    fs::current_path(dir_);
    fs::create_directory("sub");
    {
        LockFile lock("./sub/../M000001.pdf", std::string("r"));
        EXPECT_EQ(lock.path(), "./sub/../M000001.pdf");
        EXPECT_EQ(lock.lock_dir(), lock_dir());
        LockScope scope(lock);
        char line[32] = {};
        ASSERT_NE(std::fgets(line, sizeof line, scope.file()), nullptr);
        EXPECT_STREQ(line, "counter 000001\n");
    }
    fs::current_path(cwd);
    EXPECT_FALSE(fs::exists(lock_dir()));
}

TEST_F(LockFileTest, SecondObjectTimesOutAndSucceedsAfterRelease) {
    LockFile first(file_);
    LockFile second(file_, std::nullopt, 0.1);
    first.lock();
    expect_message([&] { second.lock(); }, "could not acquire lock");
    EXPECT_FALSE(second.locked());
    second.unlock();
    EXPECT_TRUE(fs::is_directory(lock_dir())) << "the contender never removes the holder's lock";
    second.set_timeout(0);
    EXPECT_THROW(second.lock(), RuntimeError) << "a timeout of 0 still fails";
    first.unlock();
    second.lock();
    EXPECT_TRUE(second.locked());
}

TEST_F(LockFileTest, TimeoutsBeyondAnyClockWaitUntilTheHolderLetsGo) {
    for (const double timeout : {1e300, std::numeric_limits<double>::infinity()}) {
        LockFile holder(file_);
        holder.lock();
        LockFile waiter(file_, std::nullopt, timeout);
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(120));
            holder.unlock();
        });
        EXPECT_NO_THROW(waiter.lock()) << timeout;
        release.join();
        EXPECT_TRUE(waiter.locked());
    }
}

TEST_F(LockFileTest, LockHeldByAnotherProcess) {
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 1;
        std::optional<LockFile> lock;
        try {
            lock.emplace(file_);
            lock->lock();
            status = 0;
        } catch (...) {
        }
        char c = static_cast<char>(status);
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);  // hold the lock until the parent is done
        lock.reset();
        ::_exit(status);
    }
    char c = 1;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 0) << "the child could not lock";
    {
        LockFile lock(file_);
        expect_message([&] { lock.lock(); }, "could not acquire lock");
    }
    (void)!::write(done[1], &c, 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(lock_dir())) << "the child's destructor released the lock";
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST_F(LockFileTest, DestructionReleasesTheLock) {
    {
        LockFile lock(file_);
        lock.lock();
        ASSERT_TRUE(fs::exists(lock_dir()));
    }
    EXPECT_FALSE(fs::exists(lock_dir()));
}

TEST_F(LockFileTest, StaleLockDirectoryAndPlainFileBlockForever) {
    fs::create_directory(lock_dir());
    {
        LockFile lock(file_, std::nullopt, 0.05);
        EXPECT_THROW(lock.lock(), RuntimeError);
    }
    EXPECT_TRUE(fs::is_directory(lock_dir())) << "nothing breaks a stale lock";
    fs::remove(lock_dir());

    std::ofstream(lock_dir()) << "";
    {
        LockFile lock(file_, std::nullopt, 0.05);
        EXPECT_THROW(lock.lock(), RuntimeError);
        lock.unlock();
    }
    EXPECT_TRUE(fs::is_regular_file(lock_dir()));
}

TEST_F(LockFileTest, OtherCreationFailuresPassOnAtOnce) {
    LockFile lock(file_, std::nullopt, 60);
    fs::remove_all(dir_);  // the lock directory's parent is gone
    try {
        lock.lock();
        ADD_FAILURE() << "no error";
    } catch (const IOError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "[Errno 2] No such file or directory: '" + lock_dir() + "'");
    }
    EXPECT_FALSE(lock.locked());
}

TEST_F(LockFileTest, ContextOpensTheFileAndReleasesOnErrors) {
    LockFile plain(file_);
    EXPECT_EQ(plain.enter(), nullptr) << "without a mode nothing is opened";
    EXPECT_TRUE(plain.locked());
    plain.exit();
    EXPECT_FALSE(fs::exists(lock_dir()));

    LockFile lock(file_, std::string("r+"));
    try {
        LockScope scope(lock);
        ASSERT_NE(scope.file(), nullptr);
        EXPECT_EQ(std::fputs("counter 000002\n", scope.file()), 1);
        EXPECT_TRUE(fs::exists(lock_dir()));
        throw std::runtime_error("inside the block");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "inside the block");
    }
    EXPECT_FALSE(lock.locked());
    EXPECT_EQ(lock.file(), nullptr);
    EXPECT_FALSE(fs::exists(lock_dir()));
    std::ifstream in(file_);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "counter 000002") << "r+ writes from the start without truncating";
}

TEST_F(LockFileTest, FailedOpenKeepsTheLockUntilDestruction) {
    {
        LockFile lock(file_, std::string("r+b"));
        // A directory now stands where the file was: no one, root included,
        // opens it as a file (EISDIR).
        fs::remove(file_);
        fs::create_directory(file_);
        EXPECT_THROW(lock.enter(), IOError);
        EXPECT_TRUE(lock.locked());
        EXPECT_TRUE(fs::exists(lock_dir()));
    }
    EXPECT_FALSE(fs::exists(lock_dir()));
}

}  // namespace
}  // namespace zelvora::core
