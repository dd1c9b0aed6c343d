#include "host_python.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace zelvora::test {

std::string run_python(const std::string& script) {
    char path[] = "/tmp/zelvora_host_XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    {
        std::ofstream out(path);
        out << script;
    }
    std::string output;
    if (FILE* pipe = popen((std::string("/usr/bin/python3 ") + path).c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
        EXPECT_EQ(pclose(pipe), 0) << script;
    }
    std::remove(path);
    return output;
}

std::vector<std::string> run_python_lines(const std::string& script) {
    std::string text = run_python(script);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace zelvora::test
