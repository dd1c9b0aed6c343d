// Shared helpers of the XML tests: fixture paths and running outside tools.
#pragma once

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace zelvora::xml::testing {

inline std::string data_path(const std::string& name) {
    return std::string(ZELVORA_TEST_DATA) + "/xml/" + name;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Standard output of a shell command.
inline std::string run(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    if (!pipe) return out;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
        out.append(buffer.data(), n);
    return out;
}

inline constexpr const char* H003 = "urn:org:ebics:H003";
inline constexpr const char* H004 = "urn:org:ebics:H004";
inline constexpr const char* DSIG = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr const char* XSI = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr const char* DECL = "<?xml version='1.0' encoding='utf-8'?>\n";

}  // namespace zelvora::xml::testing
