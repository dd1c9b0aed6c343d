#include <zelvora/core/error.hpp>
#include <zelvora/ebics/crypto/provider.hpp>
#include <zelvora/ebics/keyring/key_file.hpp>
#include <zelvora/ebics/keyring/key_ring.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "expect_error.hpp"
#include "workdir.hpp"

namespace zelvora::ebics::keyring {
namespace {

using fixtures::WorkDir;

TEST(KeyFile, TextIsWhatPythonsJsonModuleWrites) {
    auto keys = nlohmann::json::parse(
        R"({"~B": {}, "#USER": {"X": {"version": "X002", "key": "a/b+c=", "certs": ["x", "y"]},
            "A": {"certs": [], "key": "", "version": "A006"}}, "@\u00e4\ud83d\ude00": {"q": "\"\\\n\u0001\u007f"}})");
    WorkDir dir;
    dir.write("keys.json", keys.dump());
    auto python = dir.run(
        "python3 -c \"import json,sys; sys.stdout.write(json.dumps(json.load(open('keys.json')), "
        "indent=2, sort_keys=True, separators=(', ', ': ')))\"");
    ASSERT_EQ(python.status, 0) << python.output;
    EXPECT_EQ(dump_key_file(keys), python.output);
}

TEST(KeyFile, AbsolutePathsAsThePlatformNormalisesThem) {
    WorkDir dir;
    const char* cases[] = {"keys", "./a/../keys", "a//b/./c/", "../x", "/a/../../b", "//a/b",
                           "///a", "~/keys", "~", "/"};
    for (const char* path : cases) {
        auto python = dir.run(std::string("python3 -c \"import os,sys; sys.stdout.write("
                                          "os.path.abspath(os.path.expanduser('") +
                              path + "')))\"");
        ASSERT_EQ(python.status, 0);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // The command runs in the work directory; compare from there.
        std::filesystem::current_path(dir.path(""));
        EXPECT_EQ(absolute_path(path), python.output) << path;
        std::filesystem::current_path(cwd);
    }
}

class Replace : public ::testing::Test {
  protected:
    void TearDown() override { set_write_hook({}); }
    static unsigned mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    static auto text(std::string value) {
        return [value](const std::optional<nlohmann::json>&) { return value; };
    }
    WorkDir dir;
};

TEST_F(Replace, TemporaryFileIsOwnerOnlyBeforeTheRenameWhateverTheUmask) {
    auto path = dir.write("keys", "{}");
    ::chmod(path.c_str(), 0644);
    mode_t old = ::umask(0);
    std::string seen;
    set_write_hook([&](const core::Text& temporary) {
        seen = temporary;
        EXPECT_EQ(mode(temporary), 0600u);
        EXPECT_EQ(std::filesystem::path(temporary).parent_path().string() + "/", dir.path(""));
        EXPECT_EQ(dir.read("keys"), "{}");  // the old file is still in place
    });
    replace_key_file(path, text(R"({"@A": {}})"));
    ::umask(old);
    EXPECT_FALSE(seen.empty());
    EXPECT_FALSE(std::filesystem::exists(seen));
    EXPECT_EQ(dir.read("keys"), R"({"@A": {}})");
    EXPECT_EQ(mode(path), 0600u);
}

TEST_F(Replace, FailureBeforeTheRenameLeavesTheOldFile) {
    auto path = dir.write("keys", R"({"@OLD": {}})");
    set_write_hook([](const core::Text&) { throw core::IOError("[Errno 28] No space left"); });
    EXPECT_THROW(replace_key_file(path, text(R"({"@NEW": {}})")), core::IOError);
    EXPECT_EQ(dir.read("keys"), R"({"@OLD": {}})");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("")),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(Replace, RingKeepsItsSetsWhenTheWriteFails) {
    crypto::use_provider(crypto::Variant::cryptography);
    auto path = dir.path("keys");
    KeyRing ring(path, std::nullopt);
    auto key = std::make_shared<keys::EbicsKey>(keys::EbicsKey::generate("X002", 1536));
    auto pub = std::make_shared<keys::EbicsKey>("X002", key->key().public_key());
    ring.set("@ONE", {{"X", pub}});
    auto before = dir.read("keys");
    set_write_hook([](const core::Text&) { throw core::IOError("[Errno 5] Input/output error"); });
    EXPECT_THROW(ring.set("@TWO", {{"X", pub}}), core::IOError);
    EXPECT_THROW(ring.remove("@ONE"), core::IOError);
    EXPECT_EQ(dir.read("keys"), before);
    EXPECT_TRUE(ring.contains("@ONE"));
    EXPECT_FALSE(ring.contains("@TWO"));
    crypto::use_provider(crypto::Variant::pycrypto);
}

TEST_F(Replace, MissingDirectoryIsAnIOError) {
    test::expect_error<core::IOError>(
        [&] { replace_key_file(dir.path("none/keys"), text("{}")); },
        "[Errno 2] No such file or directory: '" + dir.path("none/keys") + "'");
}

}  // namespace
}  // namespace zelvora::ebics::keyring
