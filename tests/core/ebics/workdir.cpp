#include "workdir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zelvora::ebics::fixtures {

WorkDir::WorkDir() {
    char templ[] = "/tmp/zelvora_ebics_XXXXXX";
    const char* made = mkdtemp(templ);
    EXPECT_NE(made, nullptr);
    dir_ = made ? made : "/tmp";
}

WorkDir::~WorkDir() {
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
}

std::string WorkDir::path(std::string_view name) const { return dir_ + "/" + std::string(name); }

std::string WorkDir::write(std::string_view name, std::string_view data) const {
    auto file = path(name);
    std::ofstream(file, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    return file;
}

std::string WorkDir::read(std::string_view name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

CommandResult WorkDir::run(const std::string& command) const {
    CommandResult result{-1, {}};
    std::string full = "cd '" + dir_ + "' && (" + command + ") 2>&1";
    if (FILE* pipe = popen(full.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
        int status = pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

std::string to_hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace zelvora::ebics::fixtures
