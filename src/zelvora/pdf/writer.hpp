// The library's PDF writer: A4 portrait pages in millimetres, the core fonts
// Helvetica and Courier, text cells, filled rectangles, PNG and JPEG images
// and the document information; on top of that a plain-text page layout,
// Code 39 bar codes and the embedded mandate data line.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <zelvora/core/types.hpp>
#include <zelvora/pdf/fonts.hpp>
#include <zelvora/pdf/image.hpp>
#include <zelvora/pdf/sepa_info.hpp>

namespace zelvora::pdf {

// The version text of the writer, named in the Producer entry of every PDF.
inline constexpr std::string_view FPDF_VERSION = "1.7.2";

class FPDF {
  public:
    FPDF();

    // Document information; texts are UTF-8.
    void set_title(std::string_view title) { title_ = title; }
    void set_subject(std::string_view subject) { subject_ = subject; }
    void set_author(std::string_view author) { author_ = author; }
    void set_creator(std::string_view creator) { creator_ = creator; }
    void set_keywords(std::string_view keywords) { keywords_ = keywords; }

    // Margins in millimetres; a negative right margin takes the left one.
    void set_margins(double left, double top, double right = -1);
    // A cell that would cross the bottom margin goes to a new page.
    void set_auto_page_break(bool on, double margin = 0);
    // A new page, position at the top left margin, the current font kept.
    void add_page();
    // family "Helvetica" or "Courier" (any case, "Arial" for Helvetica),
    // style of "B" and "I", size in points; an empty family or size 0 keeps
    // the current one. RuntimeError "undefined font: ..." for other fonts.
    void set_font(std::string_view family, std::string_view style = "", double size = 0);
    // Grey level (0 black to 255 white), or red, green and blue 0 to 255.
    void set_fill_color(int r, int g = -1, int b = -1);

    // One line of left-aligned UTF-8 text in a cell w wide (0: to the right
    // margin) and h high. border: empty or "0" none, "1" a frame, or of the
    // letters "L", "T", "R", "B" for single edges. ln 0: the position moves
    // right of the cell, 1: to the left margin of the next line, 2: below.
    void cell(double w, double h = 0, std::string_view text = "", std::string_view border = "",
              int ln = 0);
    // A rectangle: style "F" filled, "D" or empty outlined, "FD"/"DF" both.
    // The position does not move.
    void rect(double x, double y, double w, double h, std::string_view style = "");
    // Places a PNG or JPEG image (type "png", "jpg", "jpeg"; empty: by the
    // extension of name) with its top left corner at (x, y). x or y unset:
    // the current position, and then y moves below the image. w and h 0:
    // one pixel per point; one of them 0: in proportion. With stream, the
    // image file's bytes are taken from there and name only names the image;
    // an image is read once per name and reused. link: a URI for a link
    // annotation over the image, or empty.
    void image(std::string_view name, std::optional<double> x = std::nullopt,
               std::optional<double> y = std::nullopt, double w = 0, double h = 0,
               std::string_view type = "", std::string_view link = "",
               std::optional<std::string_view> stream = std::nullopt);

    // The current position in millimetres from the top left page corner.
    double x() const { return x_; }
    double y() const { return y_; }
    void set_x(double x) { x_ = x < 0 ? page_width_ + x : x; }
    void set_y(double y);
    int page_no() const { return static_cast<int>(pages_.size()); }
    // Width of a UTF-8 text in the current font, in millimetres.
    double get_string_width(std::string_view text) const;

    // Finishes the document on the first call and returns its bytes.
    core::Bytes output();
    // Writes the document to the file name, created or replaced (IOError on
    // failure).
    void output(const std::string& name);

    // Lays out text from a new page on: one cell per line; a line followed
    // by a line that begins with "===" and has no blank is a heading (bold,
    // size * 1.333, on a new page unless it is the first line); one followed
    // by such a line of "___" is an entry above a signature rule (Courier
    // italic), and the line after the rule its caption (size / 1.333, rule
    // above). Both sizes are whole points, halves rounded away from zero.
    // Returns the lines of the stripped text.
    std::vector<std::string> append_text(std::string_view text, std::string_view font = "Helvetica",
                                         double size = 12, std::string_view style = "",
                                         double line_height = 5);
    // Draws text as a Code 39 bar code of black bars h high from (x, y):
    // wide elements w, narrow ones and the gaps w / 3. With iso the text is
    // framed by "*" with the mod-43 check character before the closing "*"
    // (ValueError for characters outside the check alphabet); without it a
    // character that has no pattern raises KeyError when its turn comes.
    void code39(std::string_view txt, double x, double y, double w = 1.5, double h = 5.0,
                bool iso = false);

    // The mandate record written as the data line before "startxref".
    void set_sepa_info(SepaInfo data) { sepa_info_ = std::move(data); }
    const std::optional<SepaInfo>& sepa_info() const { return sepa_info_; }

  private:
    struct Page {
        std::string content;
        std::vector<std::string> annotations;
    };
    struct PlacedImage {
        int index = 0;
        Image image;
        int object = 0;
    };

    void out(std::string_view line);
    void page_out(std::string_view operators);
    std::size_t new_object();
    void end_object() { out("endobj"); }
    void put_stream(std::string_view dict_entries, std::string_view data);
    void close();
    std::string fmt(double value) const;
    void check_open() const;

    double k_;  // points per millimetre
    double page_width_;
    double page_height_;
    double left_margin_ = 0;
    double top_margin_ = 0;
    double right_margin_ = 0;
    double cell_margin_ = 0;
    double line_width_ = 0;
    bool auto_page_break_ = false;
    double page_break_trigger_ = 0;
    double x_ = 0;
    double y_ = 0;

    const CoreFont* font_ = nullptr;
    std::string font_family_;
    std::string font_style_;
    double font_size_pt_ = 12;
    std::vector<const CoreFont*> fonts_;  // in the order of their /F numbers
    std::string fill_color_ = "0 g";

    std::vector<Page> pages_;
    std::map<std::string, PlacedImage, std::less<>> images_;

    std::string title_;
    std::string subject_;
    std::string author_;
    std::string creator_;
    std::string keywords_;
    std::optional<SepaInfo> sepa_info_;

    // The serialised document, built on the first output.
    bool closed_ = false;
    std::string buffer_;
    std::vector<std::size_t> offsets_;  // byte offset per object number
};

}  // namespace zelvora::pdf
