// The code page table against the system's iconv.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <zelvora/core/text.hpp>
#include <zelvora/datev/codepage.hpp>
#include <zelvora/datev/fields.hpp>

namespace zelvora::datev {
namespace {

std::string iconv_to_cp850(const std::string& utf8) {
    auto dir = std::filesystem::temp_directory_path();
    auto in = dir / ("datev_cp850_in_" + std::to_string(::getpid()));
    auto out = dir / ("datev_cp850_out_" + std::to_string(::getpid()));
    std::ofstream(in, std::ios::binary) << utf8;
    // -c drops what the code page lacks; its exit status then says so.
    std::string command = "iconv -c -f UTF-8 -t CP850 < " + in.string() + " > " + out.string();
    (void)std::system(command.c_str());
    std::ifstream file(out, std::ios::binary);
    std::string result((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return result;
}

TEST(CodePage850, EveryByteAsIconvEncodesIt) {
    std::string utf8, bytes;
    for (char32_t cp = 0; cp < 0x80; ++cp) core::append_utf8(utf8, cp);
    for (char32_t cp : cp850_high) core::append_utf8(utf8, cp);
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    EXPECT_EQ(iconv_to_cp850(utf8), bytes);
    for (int b = 0; b < 256; ++b) {
        char32_t cp = b < 0x80 ? static_cast<char32_t>(b) : cp850_high[b - 0x80];
        EXPECT_EQ(cp850_byte(cp), b) << b;
    }
}

TEST(CodePage850, WhatItLacksIconvLacksToo) {
    std::string utf8;
    int lacking = 0;
    for (char32_t cp = 0x80; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp < 0xE000) continue;
        if (cp850_byte(cp) >= 0) continue;
        core::append_utf8(utf8, cp);
        ++lacking;
    }
    EXPECT_EQ(lacking, 0x10000 - 0x80 - 0x800 - 128);
    EXPECT_EQ(iconv_to_cp850(utf8), "");
}

TEST(CodePage850, PrepareTextMatchesIconvOnGermanText) {
    const std::string text = "Grüße aus Köln, Äpfel für 5 £, Straße Nr. ½";
    EXPECT_EQ(prepare_text(text), iconv_to_cp850(text));
}

}  // namespace
}  // namespace zelvora::datev
