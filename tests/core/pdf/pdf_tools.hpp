// Helpers of the PDF tests: temporary files and the PDF tools of the system
// (qpdf, poppler) that check what the writer produces.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace zelvora::pdf::testing {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zelvora-pdf-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

inline std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline std::string fixture(const std::string& name) {
    return std::string(ZELVORA_TEST_DATA) + "/pdf/" + name;
}

struct CommandResult {
    int status = -1;
    std::string output;  // stdout and stderr
};

// Runs a shell command line; arguments are test-owned paths without quotes.
inline CommandResult run(const std::string& command) {
    CommandResult result;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        result.output.append(buffer, n);
    const int status = ::pclose(pipe.release());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline ::testing::AssertionResult qpdf_check(const std::string& path) {
    const CommandResult r = run("qpdf --check '" + path + "'");
    if (r.status == 0 && r.output.find("No syntax or stream encoding errors") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "qpdf --check " << path << ":\n" << r.output;
}

// The value of one "Key: value" line of pdfinfo.
inline std::string pdfinfo(const std::string& path, const std::string& key) {
    const std::string out = run("pdfinfo '" + path + "'").output;
    const std::string prefix = key + ":";
    for (std::size_t pos = 0; pos < out.size();) {
        auto end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(pos, end - pos);
        if (line.rfind(prefix, 0) == 0) {
            const auto value = line.find_first_not_of(' ', prefix.size());
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        pos = end + 1;
    }
    return "<no " + key + ">";
}

inline std::string pdftotext(const std::string& path, const std::string& options = "-layout") {
    return run("pdftotext " + options + " '" + path + "' -").output;
}

}  // namespace zelvora::pdf::testing
