#include <zelvora/core/error.hpp>
#include <zelvora/pdf/code39.hpp>
#include <zelvora/sepa/mandates/scanner.hpp>

#include <gtest/gtest.h>

#include <expect_error.hpp>

#include <cstdint>
#include <string>
#include <vector>

using zelvora::sepa::mandates::BilevelImage;
using zelvora::sepa::mandates::scan_image;

namespace {

constexpr std::uint8_t WHITE = 0, BLACK = 1;

// A page with Code 39 symbols painted as vertical bars, the way the form draws them:
// each character's nine elements followed by a narrow gap.
struct Page {
    std::size_t width, height;
    std::vector<std::uint8_t> pixels;
    Page(std::size_t w, std::size_t h) : width(w), height(h), pixels(w * h, WHITE) {}

    // Paints the framed text (start, characters, stop) at column x over rows [top, bottom).
    std::size_t paint(std::string_view framed, std::size_t x, std::size_t top, std::size_t bottom,
                      std::size_t narrow = 3, std::size_t wide = 8) {
        for (char c : framed) {
            const auto pattern = zelvora::pdf::code39_pattern(c);
            for (std::size_t i = 0; i < pattern.size(); ++i) {
                const std::size_t w = pattern[i] == 'w' ? wide : narrow;
                if (i % 2 == 0)
                    for (std::size_t y = top; y < bottom; ++y)
                        for (std::size_t k = 0; k < w; ++k) pixels[y * width + x + k] = BLACK;
                x += w;
            }
            x += narrow;
        }
        return x;
    }

    void set(std::size_t x, std::size_t y, std::uint8_t value) { pixels[y * width + x] = value; }

    Page turned() const {
        Page page(width, height);
        for (std::size_t i = 0; i < pixels.size(); ++i) page.pixels[pixels.size() - 1 - i] = pixels[i];
        return page;
    }

    BilevelImage view() const { return {width, height, pixels}; }
};

// A page of 594 rows: 2 pixels per millimetre, rows read at every even row from the bottom.
Page page_with(std::string_view framed, std::size_t top = 500, std::size_t bottom = 540) {
    Page page(900, 594);
    page.paint(framed, 40, top, bottom);
    return page;
}

}  // namespace

TEST(Scanner, ReadsFormSymbolUprightAndTurned) {
    const std::string framed = zelvora::pdf::code39_with_check("M000042");
    const Page page = page_with(framed);

    const auto upright = scan_image(page.view());
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->value, "M000042");
    EXPECT_FALSE(upright->rotated);

    const Page upside_down = page.turned();
    const auto turned = scan_image(upside_down.view());
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->value, "M000042");
    EXPECT_TRUE(turned->rotated);
}

TEST(Scanner, SymbolsThatAreNoReference) {
    struct Case {
        const char* name;
        std::string framed;
    };
    const Case cases[] = {
        {"wrong check character", "*M000042X*"},
        {"printed without check character", "*M000042*"},
        // Start followed at once by stop would read its check character from nothing.
        {"start then stop", "**"},
        {"no stop character", "*M0000421"},
    };
    for (const auto& c : cases) {
        const Page page = page_with(c.framed);
        EXPECT_FALSE(scan_image(page.view())) << c.name;
    }
    const Page blank(900, 594);
    EXPECT_FALSE(scan_image(blank.view()));
}

TEST(Scanner, OnlyTheCheckCharacterGivesAnEmptyValue) {
    const Page page = page_with("*0*");
    const auto result = scan_image(page.view());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value, "");
}

TEST(Scanner, StrayPixelIsSuppressedInTheFirstPass) {
    Page page = page_with(zelvora::pdf::code39_with_check("AB12"));
    // A white pixel inside the start character's first wide bar (n w n n W ...), in every row.
    for (std::size_t y = 500; y < 540; ++y) page.set(40 + 3 + 8 + 3 + 3 + 4, y, WHITE);
    const auto result = scan_image(page.view());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value, "AB12");
}

TEST(Scanner, LowerSymbolWinsThenLeftOne) {
    Page page(1600, 594);
    page.paint(zelvora::pdf::code39_with_check("UPPER"), 40, 100, 140);
    page.paint(zelvora::pdf::code39_with_check("LOWER"), 40, 500, 540);
    EXPECT_EQ(scan_image(page.view())->value, "LOWER");

    Page side_by_side(1600, 594);
    const std::size_t end = side_by_side.paint(zelvora::pdf::code39_with_check("LEFT"), 40, 500, 540);
    side_by_side.paint(zelvora::pdf::code39_with_check("RIGHT"), end + 60, 500, 540);
    EXPECT_EQ(scan_image(side_by_side.view())->value, "LEFT");
}

TEST(Scanner, PageHeight) {
    const Page short_page(400, 296);
    zelvora::test::expect_error<zelvora::core::ValueError>([&] { scan_image(short_page.view()); },
                                                            "image less than 297 pixels high");
    // 297 rows: one pixel per millimetre, every row but the top one is read.
    Page page(900, 297);
    page.paint(zelvora::pdf::code39_with_check("M1"), 40, 1, 3);
    EXPECT_EQ(scan_image(page.view())->value, "M1");
}

TEST(Scanner, PackedRows) {
    // 900 pixels a row pack into 113 bytes; the last byte holds four pixels and padding.
    const Page page = page_with(zelvora::pdf::code39_with_check("P4CK"));
    std::vector<std::uint8_t> packed(113 * page.height, 0);
    for (std::size_t y = 0; y < page.height; ++y)
        for (std::size_t x = 0; x < page.width; ++x)
            if (page.pixels[y * page.width + x]) packed[y * 113 + x / 8] |= 0x80 >> (x % 8);
    const auto result = scan_image({page.width, page.height, packed, true});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value, "P4CK");
    zelvora::test::expect_error<zelvora::core::ValueError>(
        [&] { scan_image({page.width, page.height, std::span(packed).first(packed.size() - 1), true}); },
        "pixel buffer smaller than the image");
}
