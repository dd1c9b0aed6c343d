#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <zelvora/core/error.hpp>
#include <zelvora/pdf/encoding.hpp>
#include <zelvora/pdf/os_error.hpp>
#include <zelvora/pdf/writer.hpp>
#include <zelvora/pdf/zlib.hpp>

namespace zelvora::pdf {

namespace {

// A4 portrait in points.
constexpr double a4_width_pt = 595.28;
constexpr double a4_height_pt = 841.89;

// Text colour of cells: black, the one colour the writer draws text in.
constexpr std::string_view text_color = "0 g";

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) throw os_error(errno != 0 ? errno : ENOENT, name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string creation_date() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "D:%Y%m%d%H%M%SZ", &utc);
    return text;
}

}  // namespace

FPDF::FPDF() : k_(72.0 / 25.4), page_width_(a4_width_pt / k_), page_height_(a4_height_pt / k_) {
    const double margin = 28.35 / k_;  // 1 cm
    set_margins(margin, margin);
    cell_margin_ = margin / 10;
    line_width_ = 0.567 / k_;
    set_auto_page_break(true, 2 * margin);
}

std::string FPDF::fmt(double value) const {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

void FPDF::check_open() const {
    if (closed_) throw core::RuntimeError("the document is already closed");
}

void FPDF::set_margins(double left, double top, double right) {
    left_margin_ = left;
    top_margin_ = top;
    right_margin_ = right < 0 ? left : right;
}

void FPDF::set_auto_page_break(bool on, double margin) {
    auto_page_break_ = on;
    page_break_trigger_ = page_height_ - margin;
}

void FPDF::set_y(double y) {
    x_ = left_margin_;
    y_ = y >= 0 ? y : page_height_ + y;
}

void FPDF::page_out(std::string_view operators) {
    if (pages_.empty()) throw core::RuntimeError("no page has been added");
    auto& content = pages_.back().content;
    content += operators;
    content += '\n';
}

void FPDF::add_page() {
    check_open();
    const std::string family = font_family_;
    pages_.emplace_back();
    x_ = left_margin_;
    y_ = top_margin_;
    page_out("2 J");
    page_out(fmt(line_width_ * k_) + " w");
    // The new page's content starts without a font: select it again.
    font_family_.clear();
    if (!family.empty()) set_font(family, font_style_, font_size_pt_);
    if (fill_color_ != "0 g") page_out(fill_color_);
}

void FPDF::set_font(std::string_view family, std::string_view style, double size) {
    check_open();
    const std::string_view wanted_family = family.empty() ? std::string_view(font_family_) : family;
    const CoreFont* font = find_core_font(wanted_family, style);
    if (font == nullptr)
        throw core::RuntimeError("undefined font: " + std::string(wanted_family) + " " +
                                 std::string(style));
    if (size == 0) size = font_size_pt_;
    if (font_ == font && !font_family_.empty() && font_size_pt_ == size) return;
    font_ = font;
    font_family_ = wanted_family;
    font_style_ = style;
    font_size_pt_ = size;
    auto found = std::find(fonts_.begin(), fonts_.end(), font);
    if (found == fonts_.end()) found = fonts_.insert(fonts_.end(), font);
    const auto number = std::distance(fonts_.begin(), found) + 1;
    if (!pages_.empty()) page_out("BT /F" + std::to_string(number) + " " + fmt(size) + " Tf ET");
}

void FPDF::set_fill_color(int r, int g, int b) {
    check_open();
    char text[48];
    if ((r == 0 && g == 0 && b == 0) || g == -1)
        std::snprintf(text, sizeof text, "%.3f g", r / 255.0);
    else
        std::snprintf(text, sizeof text, "%.3f %.3f %.3f rg", r / 255.0, g / 255.0, b / 255.0);
    fill_color_ = text;
    if (fill_color_ == "0.000 g") fill_color_ = "0 g";
    if (!pages_.empty()) page_out(fill_color_);
}

double FPDF::get_string_width(std::string_view text) const {
    if (font_ == nullptr) throw core::RuntimeError("no font has been set");
    return string_width(*font_, to_winansi(text)) * font_size_pt_ / 1000.0 / k_;
}

void FPDF::cell(double w, double h, std::string_view text, std::string_view border, int ln) {
    check_open();
    if (pages_.empty()) throw core::RuntimeError("no page has been added");
    if (auto_page_break_ && y_ + h > page_break_trigger_) {
        const double x = x_;
        add_page();
        x_ = x;
    }
    if (w == 0) w = page_width_ - right_margin_ - x_;
    const double top = (page_height_ - y_) * k_;
    const double bottom = (page_height_ - (y_ + h)) * k_;
    const double left = x_ * k_;
    const double right = (x_ + w) * k_;
    std::string ops;
    auto line = [&](double x1, double y1, double x2, double y2) {
        ops += fmt(x1) + " " + fmt(y1) + " m " + fmt(x2) + " " + fmt(y2) + " l S ";
    };
    if (border == "1") {
        ops += fmt(left) + " " + fmt(top) + " " + fmt(w * k_) + " " + fmt(-h * k_) + " re S ";
    } else if (border != "0") {
        if (border.find('L') != std::string_view::npos) line(left, top, left, bottom);
        if (border.find('T') != std::string_view::npos) line(left, top, right, top);
        if (border.find('R') != std::string_view::npos) line(right, top, right, bottom);
        if (border.find('B') != std::string_view::npos) line(left, bottom, right, bottom);
    }
    if (!text.empty()) {
        if (font_ == nullptr) throw core::RuntimeError("no font has been set");
        const double font_size = font_size_pt_ / k_;
        const bool own_color = fill_color_ != text_color;
        if (own_color) ops += "q " + std::string(text_color) + " ";
        ops += "BT " + fmt((x_ + cell_margin_) * k_) + " " +
               fmt((page_height_ - (y_ + 0.5 * h + 0.3 * font_size)) * k_) + " Td (" +
               escape_pdf_string(to_winansi(text)) + ") Tj ET";
        if (own_color) ops += " Q";
    }
    if (!ops.empty()) {
        if (ops.back() == ' ') ops.pop_back();
        page_out(ops);
    }
    if (ln > 0) {
        y_ += h;
        if (ln == 1) x_ = left_margin_;
    } else {
        x_ += w;
    }
}

void FPDF::rect(double x, double y, double w, double h, std::string_view style) {
    check_open();
    std::string_view op = "S";
    if (style == "F")
        op = "f";
    else if (style == "FD" || style == "DF")
        op = "B";
    page_out(fmt(x * k_) + " " + fmt((page_height_ - y) * k_) + " " + fmt(w * k_) + " " +
             fmt(-h * k_) + " re " + std::string(op));
}

void FPDF::image(std::string_view name, std::optional<double> x, std::optional<double> y, double w,
                 double h, std::string_view type, std::string_view link,
                 std::optional<std::string_view> stream) {
    check_open();
    if (pages_.empty()) throw core::RuntimeError("no page has been added");
    auto found = images_.find(name);
    if (found == images_.end()) {
        const std::string file_data = stream ? std::string() : read_file(std::string(name));
        PlacedImage placed;
        placed.index = static_cast<int>(images_.size()) + 1;
        placed.image = parse_image(stream ? *stream : std::string_view(file_data), name, type);
        found = images_.emplace(std::string(name), std::move(placed)).first;
    }
    const PlacedImage& placed = found->second;
    const double px_w = placed.image.width;
    const double px_h = placed.image.height;
    // Without a size, one pixel is one point (72 dpi).
    if (w == 0 && h == 0) {
        w = px_w / k_;
        h = px_h / k_;
    } else if (w == 0) {
        w = h * px_w / px_h;
    } else if (h == 0) {
        h = w * px_h / px_w;
    }
    if (!y) {
        // Flowing: the image goes where the next line would, below it after.
        if (auto_page_break_ && y_ + h > page_break_trigger_) {
            const double keep_x = x_;
            add_page();
            x_ = keep_x;
        }
        y = y_;
        y_ += h;
    }
    if (!x) x = x_;
    page_out("q " + fmt(w * k_) + " 0 0 " + fmt(h * k_) + " " + fmt(*x * k_) + " " +
             fmt((page_height_ - (*y + h)) * k_) + " cm /I" + std::to_string(placed.index) +
             " Do Q");
    if (!link.empty()) {
        const double x1 = *x * k_;
        const double y1 = (page_height_ - *y) * k_;
        pages_.back().annotations.push_back(
            "<</Type /Annot /Subtype /Link /Rect [" + fmt(x1) + " " + fmt(y1) + " " +
            fmt(x1 + w * k_) + " " + fmt(y1 - h * k_) + "] /Border [0 0 0] /A <</S /URI /URI (" +
            escape_pdf_string(to_winansi(link)) + ")>>>>");
    }
}

void FPDF::out(std::string_view line) {
    // The mandate data line goes directly before "startxref", behind every
    // byte that an offset in the file points to.
    if (line == "startxref" && sepa_info_) {
        buffer_ += "%%SEPA ";
        buffer_ += encode_sepa_info(*sepa_info_);
        buffer_ += '\n';
    }
    buffer_ += line;
    buffer_ += '\n';
}

std::size_t FPDF::new_object() {
    offsets_.push_back(buffer_.size());
    const std::size_t number = offsets_.size() - 1;
    out(std::to_string(number) + " 0 obj");
    return number;
}

void FPDF::put_stream(std::string_view dict_entries, std::string_view data) {
    out("<<" + std::string(dict_entries) + "/Length " + std::to_string(data.size()) + ">>");
    out("stream");
    out(data);
    out("endstream");
    end_object();
}

void FPDF::close() {
    if (pages_.empty()) add_page();
    buffer_.clear();
    // Objects 1 (the page tree) and 2 (the resources) are written after the
    // pages that refer to them.
    offsets_.assign(3, 0);
    out("%PDF-1.4");
    out("%\xE2\xE3\xCF\xD3");  // marks the file as binary for transfer programs

    std::string kids;
    for (const Page& page : pages_) {
        const std::size_t number = new_object();
        kids += std::to_string(number) + " 0 R ";
        out("<</Type /Page");
        out("/Parent 1 0 R");
        out("/Resources 2 0 R");
        if (!page.annotations.empty()) {
            std::string annots = "/Annots [";
            for (const auto& annotation : page.annotations) annots += annotation + " ";
            out(annots + "]");
        }
        out("/Contents " + std::to_string(number + 1) + " 0 R>>");
        end_object();
        new_object();
        put_stream("/Filter /FlateDecode ", deflate_bytes(page.content));
    }

    offsets_[1] = buffer_.size();
    out("1 0 obj");
    out("<</Type /Pages");
    out("/Kids [" + kids + "]");
    out("/Count " + std::to_string(pages_.size()));
    out("/MediaBox [0 0 " + fmt(page_width_ * k_) + " " + fmt(page_height_ * k_) + "]");
    out(">>");
    end_object();

    std::string font_resources;
    for (std::size_t number = 1; number <= fonts_.size(); ++number) {
        const CoreFont* font = fonts_[number - 1];
        const std::size_t object = new_object();
        out("<</Type /Font");
        out("/BaseFont /" + std::string(font->base_font));
        out("/Subtype /Type1");
        out("/Encoding /WinAnsiEncoding");
        out(">>");
        end_object();
        font_resources += "/F" + std::to_string(number) + " " + std::to_string(object) + " 0 R\n";
    }

    std::vector<PlacedImage*> images;
    for (auto& [name, placed] : images_) images.push_back(&placed);
    std::sort(images.begin(), images.end(),
              [](const PlacedImage* a, const PlacedImage* b) { return a->index < b->index; });
    std::string image_resources;
    for (PlacedImage* placed : images) {
        const Image& image = placed->image;
        placed->object = static_cast<int>(new_object());
        std::string dict = "/Type /XObject\n/Subtype /Image\n/Width " +
                           std::to_string(image.width) + "\n/Height " +
                           std::to_string(image.height) + "\n/ColorSpace " + image.color_space +
                           "\n/BitsPerComponent " + std::to_string(image.bits_per_component) +
                           "\n/Filter " + image.filter + "\n";
        if (!image.decode_parms.empty()) dict += "/DecodeParms " + image.decode_parms + "\n";
        if (!image.decode.empty()) dict += "/Decode " + image.decode + "\n";
        if (!image.mask.empty()) dict += "/Mask " + image.mask + "\n";
        if (image.smask) dict += "/SMask " + std::to_string(placed->object + 1) + " 0 R\n";
        put_stream(dict, image.data);
        if (image.smask) {
            new_object();
            put_stream("/Type /XObject\n/Subtype /Image\n/Width " + std::to_string(image.width) +
                           "\n/Height " + std::to_string(image.height) +
                           "\n/ColorSpace /DeviceGray\n/BitsPerComponent 8\n/Filter /FlateDecode\n"
                           "/DecodeParms <</Predictor 15 /Colors 1 /BitsPerComponent 8 /Columns " +
                           std::to_string(image.width) + ">>\n",
                       *image.smask);
        }
        image_resources +=
            "/I" + std::to_string(placed->index) + " " + std::to_string(placed->object) + " 0 R\n";
    }

    offsets_[2] = buffer_.size();
    out("2 0 obj");
    out("<</ProcSet [/PDF /Text /ImageB /ImageC /ImageI]");
    out("/Font <<");
    buffer_ += font_resources;
    out(">>");
    out("/XObject <<");
    buffer_ += image_resources;
    out(">>");
    out(">>");
    end_object();

    const std::size_t info = new_object();
    out("<<");
    out("/Producer " + text_string("PyFPDF " + std::string(FPDF_VERSION)));
    const std::pair<std::string_view, const std::string*> entries[] = {
        {"/Title ", &title_},       {"/Subject ", &subject_}, {"/Author ", &author_},
        {"/Keywords ", &keywords_}, {"/Creator ", &creator_},
    };
    for (const auto& [key, value] : entries)
        if (!value->empty()) out(std::string(key) + text_string(*value));
    out("/CreationDate (" + creation_date() + ")");
    out(">>");
    end_object();

    const std::size_t catalog = new_object();
    out("<<");
    out("/Type /Catalog");
    out("/Pages 1 0 R");
    out(">>");
    end_object();

    const std::size_t xref = buffer_.size();
    out("xref");
    out("0 " + std::to_string(offsets_.size()));
    out("0000000000 65535 f ");
    for (std::size_t n = 1; n < offsets_.size(); ++n) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "%010zu 00000 n ", offsets_[n]);
        out(entry);
    }
    out("trailer");
    out("<<");
    out("/Size " + std::to_string(offsets_.size()));
    out("/Root " + std::to_string(catalog) + " 0 R");
    out("/Info " + std::to_string(info) + " 0 R");
    out(">>");
    out("startxref");
    out(std::to_string(xref));
    out("%%EOF");
    closed_ = true;
}

core::Bytes FPDF::output() {
    if (!closed_) close();
    return buffer_;
}

void FPDF::output(const std::string& name) {
    if (!closed_) close();
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(name.c_str(), "wb"));
    if (!file) throw os_error(errno, name);
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file.get()) != buffer_.size())
        throw os_error(errno, name);
    if (std::fclose(file.release()) != 0) throw os_error(errno, name);
}

}  // namespace zelvora::pdf
