#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <variant>
#include <vector>
#include <zelvora/core/codec.hpp>
#include <zelvora/core/error.hpp>
#include <zelvora/core/lockfile.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/pdf/encoding.hpp>
#include <zelvora/pdf/os_error.hpp>
#include <zelvora/pdf/sepa_info.hpp>

namespace zelvora::pdf {

namespace {

// Only the end of a file is searched, so the cost does not grow with the PDF.
constexpr std::size_t search_window = 65536;

constexpr std::string_view data_line_prefix = "%%SEPA ";

// The binary subtype of an integer beyond 64 bits: no JSON text reads as binary.
constexpr std::uint64_t big_integer_subtype = 10;

void append_escape(std::string& out, char32_t unit) {
    char text[16];
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(unit));
    out += text;
}

void dump_string(const std::string& text, std::string& out) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        if (!core::next_code_point(text, i, cp))
            throw core::UnicodeError("text is not valid UTF-8");
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (cp >= 0x20 && cp < 0x7F) {
                    out += static_cast<char>(cp);
                } else if (cp >= 0x10000) {
                    append_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
                    append_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    append_escape(out, cp);
                }
        }
    }
    out += '"';
}

void dump(const SepaInfo& value, std::string& out) {
    switch (value.type()) {
        case SepaInfo::value_t::string:
            dump_string(value.get_ref<const std::string&>(), out);
            break;
        case SepaInfo::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                dump(item, out);
            }
            out += ']';
            break;
        }
        case SepaInfo::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ", ";
                first = false;
                dump_string(key, out);
                out += ": ";
                dump(item, out);
            }
            out += '}';
            break;
        }
        case SepaInfo::value_t::number_float: {
            const double number = value.get<double>();
            if (std::isnan(number))
                out += "NaN";
            else if (std::isinf(number))
                out += number > 0 ? "Infinity" : "-Infinity";
            else
                out += value.dump();
            break;
        }
        case SepaInfo::value_t::binary:
            if (auto digits = big_integer_text(value)) {
                out += *digits;
                break;
            }
            throw core::TypeError("Object of type bytes is not JSON serializable");
        default:  // null, booleans, integers
            out += value.dump();
    }
}

[[noreturn]] void no_valid_pdf() { throw core::RuntimeError("no valid pdf file"); }

std::string read_at(int fd, std::size_t offset, std::size_t length, const std::string& path) {
    std::string data(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fd, data.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw os_error(errno, path);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    data.resize(done);
    return data;
}

void write_at(int fd, std::size_t offset, std::string_view data, const std::string& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw os_error(errno, path);
        done += static_cast<std::size_t>(n);
    }
}

void resize(int fd, std::size_t size, const std::string& path) {
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) throw os_error(errno, path);
}

std::string_view strip_ascii(std::string_view bytes) {
    constexpr std::string_view space = " \t\n\r\x0b\x0c";
    const auto first = bytes.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return bytes.substr(first, bytes.find_last_not_of(space) - first + 1);
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    for (char c : bytes) core::append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

// The bytes of a PDF literal string body with every escape resolved.
std::string unescape_literal(std::string_view body) {
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            out += body[i];
            continue;
        }
        const char c = body[++i];
        switch (c) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case '\n':
                break;
            default:
                if (c >= '0' && c <= '7') {
                    int value = 0;
                    std::size_t digits = 0;
                    for (; digits < 3 && i < body.size() && body[i] >= '0' && body[i] <= '7';
                         ++digits, ++i)
                        value = value * 8 + (body[i] - '0');
                    --i;
                    out += static_cast<char>(value & 0xFF);
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// A title that the writer stored as UTF-16BE with a byte order mark.
std::string utf16be_to_utf8(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        char32_t unit =
            (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t low = (static_cast<unsigned char>(bytes[i + 2]) << 8) |
                                 static_cast<unsigned char>(bytes[i + 3]);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A damaged title must still give valid UTF-8.
        if (unit >= 0xD800 && unit < 0xE000) unit = 0xFFFD;
        core::append_utf8(out, unit);
    }
    return out;
}

// The title string of the last "/Title" line: "\(" and "\)" resolved, the
// bytes read as Latin-1. A closing parenthesis ends the string unless an odd
// number of backslashes escapes it.
std::string read_title(std::string_view tail, std::size_t from) {
    const auto open = tail.find('(', from);
    if (open == std::string_view::npos) return {};
    const std::size_t start = open + 1;
    std::size_t end = start;
    for (;; ++end) {
        end = tail.find(')', end);
        if (end == std::string_view::npos) return {};
        std::size_t backslashes = 0;
        while (end - backslashes > start && tail[end - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) break;
    }
    const std::string_view raw = tail.substr(start, end - start);
    if (raw.substr(0, 2) == "\xFE\xFF") return utf16be_to_utf8(unescape_literal(raw));
    return latin1_to_utf8(replace_all(replace_all(std::string(raw), "\\(", "("), "\\)", ")"));
}

struct DataLine {
    std::optional<std::string> payload;  // set when reading
    std::optional<std::string> title;    // set when the title was asked for
};

// Reads or rewrites the data line of the open PDF fd, whose lock the caller
// holds. encoded: the Base64 text to write, or nothing to read.
DataLine data_line_of(int fd, const std::string& path, const std::optional<std::string>& encoded,
                      bool get_title) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw os_error(errno, path);
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size == 0) throw core::ValueError("cannot mmap an empty file");
    if (read_at(fd, 0, 4, path) != "%PDF") no_valid_pdf();

    const std::size_t offset = size > search_window ? size - search_window : 0;
    // Two bytes more than the window: the line ending before a match at its
    // very start.
    const std::size_t base = offset >= 2 ? offset - 2 : 0;
    const std::string tail = read_at(fd, base, size - base, path);
    if (tail.size() != size - base) no_valid_pdf();
    const std::size_t window = offset - base;
    auto rfind = [&](std::string_view pattern) -> std::size_t {
        const auto pos = tail.rfind(pattern);
        if (pos == std::string::npos || pos < window) return std::string::npos;
        return pos;
    };
    auto checked = [](std::size_t pos) {
        if (pos == std::string::npos) no_valid_pdf();
        return pos;
    };

    const std::size_t eof = checked(rfind("%%EOF"));
    std::string eol(1, tail[eof - 1]);
    if (eol == "\n" && tail[eof - 2] == '\r') eol = "\r\n";

    std::size_t start = rfind(eol + std::string(data_line_prefix));
    std::size_t end = 0;
    std::string record;
    if (start == std::string::npos) {
        start = checked(rfind(eol + "startxref"));
        end = start;
        if (encoded) record = eol + std::string(data_line_prefix) + *encoded;
    } else {
        start += eol.size() + data_line_prefix.size();
        end = checked(tail.find(eol, start));
        if (encoded) record = *encoded;
    }

    DataLine result;
    if (encoded) {
        // Everything behind the payload moves by the change in its length;
        // the file grows before and shrinks after the bytes are written.
        const std::string moved = record + tail.substr(end);
        const std::size_t new_size = size + record.size() - (end - start);
        if (new_size > size) resize(fd, new_size, path);
        write_at(fd, base + start, moved, path);
        if (new_size < size) resize(fd, new_size, path);
        // On disk before the lock is released, as a flushed memory map is.
        if (::fdatasync(fd) != 0) throw os_error(errno, path);
    } else {
        result.payload = strip_ascii(std::string_view(tail).substr(start, end - start));
        if (get_title) {
            const std::size_t title = rfind(eol + "/Title");
            result.title = title == std::string::npos ? std::string() : read_title(tail, title);
        }
    }
    return result;
}

// The same under the PDF's file lock.
DataLine access_data_line(const std::string& path, const std::optional<std::string>& encoded,
                          bool get_title) {
    core::LockFile lock(path, std::string("r+b"));
    core::LockScope scope(lock);
    DataLine result = data_line_of(::fileno(scope.file()), path, encoded, get_title);
    scope.close();
    return result;
}

// Deeper nesting is refused, as the host's recursion limit refuses it: a
// damaged or forged file must not overflow the stack of the recursive
// copies and writers of the record.
constexpr int max_record_depth = 500;

// What the host's JSON reader makes of a number where nlohmann's would make
// something else, or fail: the words NaN, Infinity and -Infinity, which the
// host's writer writes for the non-finite doubles, and integers beyond 64 bits,
// which nlohmann would turn into doubles.
using HostNumber = std::variant<std::monostate, double, std::string>;

// An integer literal beyond the 64 bits of nlohmann's integers, signed or not.
bool beyond_64_bits(std::string_view literal) {
    const bool negative = literal.starts_with('-');
    const std::string_view digits = literal.substr(negative ? 1 : 0);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    return digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit);
}

// Each word outside a string becomes a zero between blanks, as long as the
// word (positions in error messages stay), and what the host makes of every
// number, in the order of the text, is noted: none for a number nlohmann
// reads as the host does.
std::vector<HostNumber> host_numbers(std::string& json) {
    std::vector<HostNumber> numbers;
    bool any = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            for (++i; i < json.size() && json[i] != '"'; ++i)
                if (json[i] == '\\') ++i;
            continue;
        }
        const std::string_view rest = std::string_view(json).substr(i);
        std::optional<double> word;
        std::size_t length = 0;
        if (rest.starts_with("NaN")) {
            word = std::numeric_limits<double>::quiet_NaN();
            length = 3;
        } else if (rest.starts_with("Infinity")) {
            word = std::numeric_limits<double>::infinity();
            length = 8;
        } else if (rest.starts_with("-Infinity")) {
            word = -std::numeric_limits<double>::infinity();
            length = 9;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t start = i;
            while (i + 1 < json.size() && std::strchr("0123456789+-.eE", json[i + 1]) &&
                   json[i + 1] != '\0')
                ++i;
            const std::string_view literal = std::string_view(json).substr(start, i + 1 - start);
            if (beyond_64_bits(literal)) {
                numbers.emplace_back(std::string(literal));
                any = true;
            } else {
                numbers.emplace_back();
            }
            continue;
        } else {
            continue;
        }
        numbers.emplace_back(*word);
        // Blank before and after: nothing written next to the word merges with the zero.
        json.replace(i, length, " 0" + std::string(length - 2, ' '));
        i += length - 1;
        any = true;
    }
    if (!any) numbers.clear();
    return numbers;
}

// The host's JSON white space.
constexpr std::string_view json_space = " \t\n\r";

// Where the host's reader ends a record that is an object or an array: just
// past its closing bracket, found by nesting outside strings; npos for any
// other value and for one without an end.
std::size_t container_end(std::string_view json) {
    std::size_t i = json.find_first_not_of(json_space);
    if (i == std::string_view::npos || (json[i] != '{' && json[i] != '['))
        return std::string_view::npos;
    std::size_t depth = 0;
    for (; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '"') {
            for (++i; i < json.size() && json[i] != '"'; ++i)
                if (json[i] == '\\') ++i;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// The host reader's error for text after the record, at position at.
[[noreturn]] void extra_data(std::string_view json, std::size_t at) {
    const auto line =
        std::count(json.begin(), json.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
    const std::size_t newline = at == 0 ? std::string_view::npos : json.rfind('\n', at - 1);
    const std::size_t column = newline == std::string_view::npos ? at + 1 : at - newline;
    throw core::ValueError("Extra data: line " + std::to_string(line) + " column " +
                           std::to_string(column) + " (char " + std::to_string(at) + ")");
}

SepaInfo decode_record(const std::string& payload) {
    if (payload.empty()) return SepaInfo::object();
    core::Bytes json = core::b64decode(payload);
    core::require_ascii_bytes(json);
    const auto numbers = host_numbers(json);
    // nlohmann stops at a NUL and refuses what follows the record with its own
    // text: the record alone is read, and what follows it is refused as the
    // host's reader refuses it.
    const std::size_t end = container_end(json);
    const std::size_t extra =
        end == std::string::npos ? end : json.find_first_not_of(json_space, end);
    std::size_t number = 0;
    const auto parsed = [&](int depth, SepaInfo::parse_event_t event, SepaInfo& value) {
        if (depth >= max_record_depth && (event == SepaInfo::parse_event_t::object_start ||
                                          event == SepaInfo::parse_event_t::array_start))
            throw core::RuntimeError(
                "maximum recursion depth exceeded while decoding a JSON document");
        if (event == SepaInfo::parse_event_t::value && value.is_number() &&
            number < numbers.size()) {
            const HostNumber& host = numbers[number++];
            if (const auto* word = std::get_if<double>(&host)) value = *word;
            if (const auto* digits = std::get_if<std::string>(&host)) value = big_integer(*digits);
        }
        return true;
    };
    try {
        SepaInfo record = SepaInfo::parse(std::string_view(json).substr(0, end), parsed);
        if (extra != std::string::npos) extra_data(json, extra);
        return record;
    } catch (const SepaInfo::exception& e) {
        // Syntax errors and numbers out of range alike.
        throw core::ValueError(std::string("invalid mandate data: ") + e.what());
    }
}

}  // namespace

SepaInfo big_integer(std::string_view digits) {
    return SepaInfo::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()),
                            big_integer_subtype);
}

std::optional<std::string_view> big_integer_text(const SepaInfo& value) {
    if (!value.is_binary() || !value.get_binary().has_subtype() ||
        value.get_binary().subtype() != big_integer_subtype)
        return std::nullopt;
    const auto& digits = value.get_binary();
    return std::string_view(reinterpret_cast<const char*>(digits.data()), digits.size());
}

std::string sepa_info_json(const SepaInfo& data) {
    std::string out;
    dump(data, out);
    return out;
}

core::Text encode_sepa_info(const SepaInfo& data) { return core::b64encode(sepa_info_json(data)); }

SepaInfo get_sepa_info(const std::string& path) {
    return decode_record(*access_data_line(path, std::nullopt, false).payload);
}

std::pair<SepaInfo, core::Text> get_sepa_info_with_title(const std::string& path) {
    DataLine line = access_data_line(path, std::nullopt, true);
    return {decode_record(*line.payload), std::move(*line.title)};
}

void update_sepa_info(const std::string& path, const std::function<void(SepaInfo&)>& change) {
    core::LockFile lock(path, std::string("r+b"));
    core::LockScope scope(lock);
    const int fd = ::fileno(scope.file());
    SepaInfo record = decode_record(*data_line_of(fd, path, std::nullopt, false).payload);
    change(record);
    data_line_of(fd, path, encode_sepa_info(record), false);
    scope.close();
}

void set_sepa_info(const std::string& path, const SepaInfo& data) {
    if (data.is_null()) {
        get_sepa_info(path);
        return;
    }
    access_data_line(path, encode_sepa_info(data), false);
}

}  // namespace zelvora::pdf
