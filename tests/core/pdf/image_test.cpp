#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <zelvora/core/error.hpp>
#include <zelvora/pdf/image.hpp>
#include <zelvora/pdf/writer.hpp>

#include "pdf_tools.hpp"

namespace zelvora::pdf {
namespace {

using ::testing::HasSubstr;
using namespace zelvora::pdf::testing;

struct Rgb {
    int r, g, b;
};
constexpr Rgb black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0}, green{0, 255, 0},
    blue{0, 0, 255};

// The page rendered by pdftoppm at one pixel per millimetre.
class Rendering {
  public:
    explicit Rendering(const std::string& pdf) {
        const TempDir tmp;
        const std::string base = tmp.file("page");
        run("pdftoppm -r 25.4 -singlefile '" + pdf + "' '" + base + "'");
        const std::string ppm = read_bytes(base + ".ppm");
        int maxval = 0;
        int header = 0;
        if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width_, &height_, &maxval, &header) == 3)
            pixels_ = ppm.substr(static_cast<std::size_t>(header) + 1);
    }
    bool valid() const {
        return width_ > 0 && pixels_.size() == static_cast<std::size_t>(width_ * height_ * 3);
    }
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width_ + x) * 3;
        const auto c = [&](std::size_t k) { return static_cast<unsigned char>(pixels_[i + k]); };
        return {c(0), c(1), c(2)};
    }

  private:
    int width_ = 0;
    int height_ = 0;
    std::string pixels_;
};

::testing::AssertionResult near(Rgb actual, Rgb expected, int tolerance) {
    if (std::abs(actual.r - expected.r) <= tolerance &&
        std::abs(actual.g - expected.g) <= tolerance &&
        std::abs(actual.b - expected.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << actual.r << ", " << actual.g << ", " << actual.b << ") instead of ("
           << expected.r << ", " << expected.g << ", " << expected.b << ")";
}

struct ImageCase {
    std::string file;
    std::array<Rgb, 4> pixels;  // top left, top right, bottom left, bottom right, on white
    bool smask;
    int tolerance = 8;
};

TEST(Image, EveryKindRendersWithItsColoursAndTransparency) {
    const ImageCase cases[] = {
        {"gray8.png", {{black, {85, 85, 85}, {170, 170, 170}, white}}, false},
        {"gray1.png", {{black, white, white, black}}, false},
        {"rgb8.png", {{red, green, blue, white}}, false},
        {"palette2.png", {{red, green, blue, white}}, false},
        {"palette_trns.png", {{red, white, blue, white}}, true},
        {"gray_alpha.png", {{black, white, white, black}}, true},
        {"rgba.png", {{red, white, blue, black}}, true},
        {"rgb_trns.png", {{red, white, blue, white}}, false},
        // Right half red above white; JPEG is lossy.
        {"halves.jpg", {{black, red, black, white}}, false, 48},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.file);
        const TempDir tmp;
        const std::string path = tmp.file("image.pdf");
        FPDF pdf;
        pdf.add_page();
        pdf.image(fixture(c.file), 0, 0, 100, 100);
        pdf.output(path);
        ASSERT_TRUE(qpdf_check(path));
        const std::string list = run("pdfimages -list '" + path + "'").output;
        EXPECT_EQ(list.find("smask") != std::string::npos, c.smask) << list;

        const Rendering page(path);
        ASSERT_TRUE(page.valid());
        EXPECT_TRUE(near(page.at(25, 25), c.pixels[0], c.tolerance));
        EXPECT_TRUE(near(page.at(75, 25), c.pixels[1], c.tolerance));
        EXPECT_TRUE(near(page.at(25, 75), c.pixels[2], c.tolerance));
        EXPECT_TRUE(near(page.at(75, 75), c.pixels[3], c.tolerance));
        EXPECT_TRUE(near(page.at(150, 150), white, 0)) << "nothing outside the image";
    }
}

TEST(Image, FromMemoryUnderAnyName) {
    const TempDir tmp;
    const std::string path = tmp.file("scan.pdf");
    const std::string png = read_bytes(fixture("rgba.png"));
    FPDF pdf;
    pdf.set_margins(0, 0, 0);
    pdf.add_page();
    pdf.image("document.png", 0, 0, 100, 100, "png", "", png);
    // The same name again: the image is reused, not read again.
    pdf.image("document.png", 100, 0, 100, 100, "png", "", std::string_view("not a png"));
    pdf.output(path);
    ASSERT_TRUE(qpdf_check(path));
    const Rendering page(path);
    ASSERT_TRUE(page.valid());
    EXPECT_TRUE(near(page.at(25, 25), red, 8));
    EXPECT_TRUE(near(page.at(175, 75), black, 8));
    EXPECT_THROW(FPDF().image("document.png"), core::RuntimeError) << "no page yet";
}

TEST(Image, SizeAndPositionDefaults) {
    FPDF pdf;
    pdf.add_page();
    const double y = pdf.y();
    // No size: one pixel per point; no position: where the next line goes.
    pdf.image(fixture("gray8.png"));
    EXPECT_NEAR(pdf.y(), y + 2 * 25.4 / 72, 1e-9);
    pdf.image(fixture("gray8.png"), 10, 10, 0, 30);  // width in proportion
    pdf.image(fixture("halves.jpg"), 10, 10, 50, 0, "", "https://example.org/(a)");
    const std::string bytes = pdf.output();
    EXPECT_THAT(bytes, HasSubstr("/URI (https://example.org/\\(a\\))"));
    const TempDir tmp;
    write_bytes(tmp.file("sizes.pdf"), bytes);
    EXPECT_TRUE(qpdf_check(tmp.file("sizes.pdf")));
    const std::string ops =
        run("qpdf --qdf --object-streams=disable '" + tmp.file("sizes.pdf") + "' -").output;
    EXPECT_THAT(ops, HasSubstr("q 2.00 0 0 2.00 28.35 "));
    EXPECT_THAT(ops, HasSubstr("q 85.04 0 0 85.04 28.35 728.50 cm /I1 Do Q"));
    EXPECT_THAT(ops, HasSubstr("q 141.73 0 0 201.26 28.35 "));
}

TEST(Image, BrokenAndUnsupportedFiles) {
    struct Case {
        std::string file;
        std::string type;
        std::string message;
    };
    const Case cases[] = {
        {"bad_crc.png", "", "corrupt PNG file"},
        {"truncated.png", "", "truncated PNG file"},
        {"interlaced.png", "", "interlacing not supported"},
        {"gray16.png", "", "16-bit depth not supported"},
        {"no_palette.png", "", "missing palette"},
        {"huge_rgba.png", "", "incorrect PNG file"},  // no 40 GB buffer for its rows
        {"halves.jpg", "png", "not a PNG file"},
        {"rgb8.png", "jpeg", "missing or incorrect image file"},
        {"rgb8.png", "gif", "unsupported image type"},
        {"make_images.py", "", "unsupported image type"},
    };
    for (const Case& c : cases) {
        FPDF pdf;
        pdf.add_page();
        try {
            pdf.image(fixture(c.file), 0, 0, 10, 10, c.type);
            ADD_FAILURE() << c.file << ": no error";
        } catch (const core::RuntimeError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.file;
        }
    }
    FPDF pdf;
    pdf.add_page();
    EXPECT_THROW(pdf.image(fixture("missing.png")), core::IOError);
}

TEST(Image, FourByteIntegersAreUnsignedBigEndian) {
    std::size_t pos = 0;
    EXPECT_EQ(read_uint32(std::string_view("\x00\x00\x01\x00", 4), pos, "x"), 256u);
    EXPECT_EQ(pos, 4u);
    pos = 0;
    EXPECT_EQ(read_uint32(std::string_view("\x80\x00\x00\x00", 4), pos, "x"), 0x80000000u);
    pos = 1;
    EXPECT_THROW(read_uint32(std::string_view("\x00\x00\x01\x00", 4), pos, "x"),
                 core::RuntimeError);
}

}  // namespace
}  // namespace zelvora::pdf
