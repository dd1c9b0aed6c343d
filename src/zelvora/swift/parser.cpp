#include <zelvora/swift/parser.hpp>

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <zelvora/core/text.hpp>
#include <zelvora/swift/details.hpp>
#include <zelvora/swift/reading.hpp>
#include <zelvora/swift/views.hpp>

namespace zelvora::swift {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a field value by characters, as the host indexes and slices text.
class Chars {
  public:
    explicit Chars(std::string_view s) : s_(s) {}

    std::size_t pos() const { return pos_; }
    bool at_end() const { return pos_ >= s_.size(); }
    // The character at the position; IndexError past the end.
    std::string_view peek() const {
        if (at_end()) throw core::IndexError("string index out of range");
        return s_.substr(pos_, reading::char_length(s_, pos_));
    }
    // Up to count characters, as a slice gives them.
    std::string_view take(std::size_t count) {
        std::string_view taken = reading::first_chars(rest(), count);
        pos_ += taken.size();
        return taken;
    }
    void skip(std::size_t bytes) { pos_ += bytes; }
    std::string_view rest() const { return s_.substr(std::min(pos_, s_.size())); }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

BalanceView make_balance(std::string_view value, reading::TextStore& texts) {
    Chars chars(value);
    bool debit = chars.peek() == "D";
    chars.take(1);
    std::string_view date = chars.take(6);
    std::string_view currency = chars.take(3);
    BalanceView balance;
    balance.amount = reading::amount(chars.rest(), debit, texts);
    balance.currency = currency;
    balance.date = parse_date(date);
    return balance;
}

ForeignAmountView make_amount(std::string_view text, reading::TextStore& texts) {
    Chars chars(text);
    std::string_view currency = chars.take(3);
    return {currency, reading::amount(chars.rest(), false, texts)};
}

// The first match of (\d+)([A-Z]{3})([\d,]+) anywhere in the value. A match
// can only start where a run of digits starts, and the whole run is its
// count, so one scan finds it.
std::optional<SumView> make_sum(std::string_view value, bool debit, reading::TextStore& texts) {
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    std::size_t i = 0;
    while (i < value.size()) {
        if (!is_digit(value[i])) {
            ++i;
            continue;
        }
        std::size_t run = i;
        while (run < value.size() && is_digit(value[run])) ++run;
        std::size_t amount = run + 3;
        if (amount < value.size() && upper(value[run]) && upper(value[run + 1]) &&
            upper(value[run + 2]) && (is_digit(value[amount]) || value[amount] == ',')) {
            std::size_t end = amount;
            while (end < value.size() && (is_digit(value[end]) || value[end] == ',')) ++end;
            SumView sum;
            sum.count = value.substr(i, run - i);
            sum.currency = value.substr(run, 3);
            sum.amount = reading::amount(value.substr(amount, end - amount), debit, texts);
            return sum;
        }
        i = run;
    }
    return std::nullopt;
}

// Fills a new line's view (the reading ends at the first error).
void make_transaction(LineView& t, std::string_view value, reading::TextStore& texts) {
    Chars chars(value);
    t.valuta = parse_date(chars.take(6));
    if (is_digit(chars.peek()[0])) {
        std::string_view month_day = chars.take(4);
        if (core::char_count(month_day) != 4)
            throw core::ValueError("invalid date value \"" + Text(core::char_slice(value, 0, 2)) +
                                   Text(month_day) + "\"");
        t.date = parse_entry_date(month_day, t.valuta);
    }
    // R (a reversal) and E (an expected entry) begin a mark of two letters.
    // A reversed credit (RC) takes money out, a reversed debit (RD) puts it
    // back; any mark but D, RC and ED is a credit.
    t.reversal = chars.peek() == "R";
    std::string_view after = chars.rest();
    bool expected = after.size() > 1 && after[0] == 'E' && (after[1] == 'C' || after[1] == 'D');
    std::string_view mark = chars.take(t.reversal || expected ? 2 : 1);
    bool debit = mark == "D" || mark == "RC" || mark == "ED";
    // A letter after the mark is the funds code (the currency's third letter).
    if (std::string_view c = chars.peek(); !is_digit(c[0])) chars.skip(c.size());
    std::string_view rest = chars.rest();
    std::size_t length = 0;
    while (length < rest.size() && (is_digit(rest[length]) || rest[length] == ',')) ++length;
    chars.skip(length);
    // The transaction type letter ends the amount.
    chars.skip(chars.peek().size());
    t.amount = reading::amount(rest.substr(0, length), debit, texts);
    t.booking_key = chars.take(3);
    rest = chars.rest();
    auto slashes = rest.find("//");
    t.reference = rest.substr(0, slashes);
    if (slashes != std::string_view::npos) t.bank_reference = rest.substr(slashes + 2);
}

enum class Last { none, statement_line, details, other };

// What a statement line has besides its view while its statement is read.
struct Pending {
    reading::DetailsRange range;
    std::string* description = nullptr;
    // Its field 86 in Reader::details_, from here to the next line's start.
    std::size_t details = 0;
};

class Reader {
  public:
    explicit Reader(StatementHandler& handler) : handler_(handler) {}
    void line(std::string_view text);
    // Lines decoded from Latin-1, kept for the views that collect them.
    std::string_view keep(Text decoded) { return decoded_.emplace_back(std::move(decoded)); }
    void finish() {
        if (open_) finish_statement();
    }

  private:
    [[noreturn]] void error_at_line() const {
        throw SWIFTParserError("Error parsing line " + std::to_string(line_no_));
    }
    void field(std::string_view line);
    void store(std::string_view tag, std::string_view value);
    void supplementary(std::string_view line);
    void finish_statement();

    StatementHandler& handler_;
    bool had_statement_ = false;
    StatementView sheet_;
    std::vector<LineView> lines_;
    std::vector<Pending> pending_;
    bool open_ = false;
    // Field 86 of every statement line: its value and continuation lines.
    std::vector<std::string_view> details_;
    reading::Details taken_;
    reading::TextStore texts_;
    Last last_ = Last::none;
    std::size_t line_no_ = 0;
    std::deque<Text> decoded_;
};

void Reader::finish_statement() {
    // The booking details are taken apart when the statement ends, line by line.
    std::span<const std::string_view> details(details_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        std::size_t begin = pending_[i].details;
        std::size_t end = i + 1 < lines_.size() ? pending_[i + 1].details : details_.size();
        reading::take_details(lines_[i], pending_[i].range, details.subspan(begin, end - begin), taken_, texts_);
    }
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        reading::point_details(lines_[i], pending_[i].range, taken_);
        if (pending_[i].description) lines_[i].description = *pending_[i].description;
    }
    sheet_.transactions = lines_;
    open_ = false;
    had_statement_ = true;
    handler_.statement(sheet_);
    sheet_ = StatementView();
    lines_.clear();
    pending_.clear();
    details_.clear();
    taken_.clear();
    texts_.clear();
}

void Reader::line(std::string_view text) {
    ++line_no_;
    // Most lines end in a character that is plainly no white space.
    if (!text.empty() && !(text.back() > ' ' && text.back() < '\x7f')) text = core::rstrip_host_space(text);
    if (text.empty()) return;
    if (text[0] == ':') return field(text);
    if (!open_) {
        bool envelope = text[0] == '{' && (text.back() == '}' || text.ends_with("{4:"));
        if (envelope) return;
        if (had_statement_) error_at_line();
        throw SWIFTParserError("Seems not to be a MT94x message");
    }
    if (text == "-" || text == "-}") {
        finish_statement();
        last_ = Last::none;
        return;
    }
    if (lines_.empty()) error_at_line();
    if (last_ == Last::statement_line) return supplementary(text);
    if (last_ == Last::details) return void(details_.push_back(text));
    error_at_line();
}

void Reader::field(std::string_view line) {
    auto colon = line.find(':', 1);
    if (colon == std::string_view::npos)
        throw core::ValueError("not enough values to unpack (expected 3, got 2)");
    std::string_view tag = line.substr(1, colon - 1);
    std::string_view value = line.substr(colon + 1);
    store(tag, value);
    last_ = tag == "61" ? Last::statement_line : tag == "86" ? Last::details : Last::other;
}

enum class Field {
    unknown, statement, details, nothing, reference, account, number, opening, closing, booked,
    noted, line, credits, debits
};

// Tags of at most three characters, packed into one number for the lookup.
Field field_of(std::string_view tag) {
    using reading::packed;
    if (tag.size() > 3) return Field::unknown;
    switch (packed(tag)) {
        case packed("20"): return Field::statement;
        case packed("86"): return Field::details;
        case packed("61"): return Field::line;
        case packed("21"): return Field::reference;
        case packed("25"): return Field::account;
        case packed("28C"):
        case packed("28"): return Field::number;
        case packed("60F"):
        case packed("60M"): return Field::opening;
        case packed("62F"):
        case packed("62M"): return Field::closing;
        case packed("64"): return Field::booked;
        case packed("65"): return Field::noted;
        case packed("90C"): return Field::credits;
        case packed("90D"): return Field::debits;
        case packed("34F"):
        case packed("13"):
        case packed("13D"):
        case packed("90H"):
        case packed("940"): return Field::nothing;
        default: return Field::unknown;
    }
}

void Reader::store(std::string_view tag, std::string_view value) {
    Field field = field_of(tag);
    switch (field) {
        case Field::statement:
            if (open_) finish_statement();
            sheet_.order_reference = value;
            open_ = true;
            return;
        case Field::details:
            if (last_ != Last::statement_line)
                throw SWIFTParserError("Field \"86\" not supported in this context at line " +
                                       std::to_string(line_no_));
            details_.push_back(value);
            return;
        case Field::nothing:
            return;
        case Field::unknown:
            throw SWIFTParserError("Unknown MT940 field \"" + Text(tag) + "\" at line " +
                                   std::to_string(line_no_));
        default:
            break;
    }
    // Nothing to store into before the first field 20 or after an end line.
    if (!open_) error_at_line();
    switch (field) {
        case Field::reference:
            sheet_.reference = value;
            break;
        case Field::account:
            if (auto slash = value.find('/'); slash == std::string_view::npos) {
                sheet_.account = value;
            } else {
                if (value.find('/', slash + 1) != std::string_view::npos)
                    throw core::ValueError("too many values to unpack (expected 2)");
                sheet_.bankcode = value.substr(0, slash);
                sheet_.account = value.substr(slash + 1);
            }
            break;
        case Field::number:
            sheet_.number = value;
            break;
        case Field::opening:
            sheet_.balance_open = make_balance(value, texts_);
            break;
        case Field::closing:
            sheet_.balance_close = make_balance(value, texts_);
            break;
        case Field::booked:
            sheet_.balance_booked = make_balance(value, texts_);
            break;
        case Field::noted:
            sheet_.balance_noted = make_balance(value, texts_);
            break;
        case Field::line:
            make_transaction(lines_.emplace_back(), value, texts_);
            pending_.push_back({{}, nullptr, details_.size()});
            break;
        default: {
            bool debit = field == Field::debits;
            auto sum = make_sum(value, debit, texts_);
            if (!sum) error_at_line();
            (debit ? sheet_.sum_debits : sheet_.sum_credits) = sum;
        }
    }
}

void Reader::supplementary(std::string_view line) {
    LineView& t = lines_.back();
    if (line[0] != '/' || line.find('/', 1) == std::string_view::npos) {
        std::string*& description = pending_.back().description;
        if (!description) description = &texts_.growing();
        *description += line;
        return;
    }
    // /CODE/AMOUNT pairs; an empty part between two slashes joins them.
    std::string_view inner = line;
    while (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == '/') inner.remove_suffix(1);
    char* out = texts_.write(inner.size());
    std::size_t size = 0;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        out[size++] = inner[i];
        if (inner[i] == '/' && i + 1 < inner.size() && inner[i + 1] == '/') ++i;
    }
    std::string_view rest(out, size);
    std::size_t parts = 1;
    for (char c : rest) parts += c == '/';
    if (parts % 2 != 0) error_at_line();
    auto next = [&rest] {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
        return part;
    };
    for (std::size_t pair = 0; pair < parts / 2; ++pair) {
        std::string_view code = next();
        ForeignAmountView amount = make_amount(next(), texts_);
        if (code == "OCMT")
            t.amount_original = amount;
        else if (code == "CHGS")
            t.charges = amount;
    }
}

// Line ends of the host's str.splitlines(): \n \r \r\n \v \f \x1c \x1d \x1e,
// and in UTF-8 U+0085, U+2028, U+2029 (the octets they may start with).
constexpr std::array<unsigned char, 256> line_end_starts() {
    std::array<unsigned char, 256> table{};
    for (unsigned char c : {'\n', '\r', '\v', '\f', '\x1c', '\x1d', '\x1e', '\xc2', '\xe2'})
        table[c] = 1;
    return table;
}
constexpr auto text_line_ends = line_end_starts();

// The length of the line end at s[i], 0 when there is none.
std::size_t line_end(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    if (c < 0x80) return 1;
    auto next = [&](std::size_t k) {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    if (c == 0xC2) return next(1) == 0x85 ? 2 : 0;
    return next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9) ? 3 : 0;
}

// A byte line as text: UTF-8 when it is valid, else Latin-1.
std::string_view decode(std::string_view line, bool ascii, Reader& reader) {
    if (ascii || core::is_valid_utf8(line)) return line;
    Text text(line.size() * 2, '\0');
    std::size_t size = 0;
    for (char c : line) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            text[size++] = c;
        } else {
            text[size++] = static_cast<char>(0xC0 | (u >> 6));
            text[size++] = static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    text.resize(size);
    return reader.keep(std::move(text));
}

// The first CR or LF from begin on (the end when there is none), and whether
// the octets before it are all ASCII. Eight octets at a time.
std::size_t byte_line_end(std::string_view data, std::size_t begin, bool& ascii) {
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    std::uint64_t high = 0;
    std::size_t i = begin;
#if defined(__SSE2__)
    // Sixteen at a time where the processor has the instructions for it.
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    int high_bits = 0;
    for (; i + 16 <= data.size(); i += 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + i));
        int ends = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr)));
        int highs_here = _mm_movemask_epi8(chunk);
        if (ends) {
            int at = std::countr_zero(static_cast<unsigned>(ends));
            ascii = (high_bits | (highs_here & ((1 << at) - 1))) == 0;
            return i + static_cast<std::size_t>(at);
        }
        high_bits |= highs_here;
    }
    if (high_bits) high = highs;
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= data.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, data.data() + i, 8);
            std::uint64_t ends = has_zero(word ^ (ones * '\n')) | has_zero(word ^ (ones * '\r'));
            if (ends) {
                // The lowest flag is exact; those above it may not be.
                std::size_t at = static_cast<std::size_t>(std::countr_zero(ends)) / 8;
                std::uint64_t before = at == 0 ? 0 : word & (~std::uint64_t{0} >> (64 - 8 * at));
                ascii = ((high | before) & highs) == 0;
                return i + at;
            }
            high |= word;
        }
    }
    for (; i < data.size(); ++i) {
        char c = data[i];
        if (c == '\n' || c == '\r') break;
        high |= static_cast<unsigned char>(c);
    }
    ascii = (high & highs) == 0;
    return i;
}

// The records of the views.
class Records : public StatementHandler {
  public:
    void statement(const StatementView& s) override {
        MT940Statement& r = sheets.emplace_back();
        r.order_reference = Text(s.order_reference);
        r.reference = text(s.reference);
        r.bankcode = text(s.bankcode);
        r.account = text(s.account);
        r.number = text(s.number);
        r.balance_open = balance(s.balance_open);
        r.balance_close = balance(s.balance_close);
        r.balance_booked = balance(s.balance_booked);
        r.balance_noted = balance(s.balance_noted);
        r.sum_credits = sum(s.sum_credits);
        r.sum_debits = sum(s.sum_debits);
        r.transactions.resize(s.transactions.size());
        for (std::size_t i = 0; i < s.transactions.size(); ++i) line(r.transactions[i], s.transactions[i]);
    }

    std::vector<MT940Statement> sheets;

  private:
    static std::optional<Text> text(const std::optional<std::string_view>& v) {
        return v ? std::optional<Text>(*v) : std::nullopt;
    }
    static Decimal decimal(const AmountView& a) {
        if (auto plain = Decimal::parse_strict(a.decimal)) return *std::move(plain);
        return Decimal::parse(a.decimal);
    }
    static std::optional<MT940Balance> balance(const std::optional<BalanceView>& b) {
        if (!b) return std::nullopt;
        return MT940Balance{decimal(b->amount), Text(b->currency), b->date};
    }
    static std::optional<MT940Sum> sum(const std::optional<SumView>& s) {
        if (!s) return std::nullopt;
        return MT940Sum{core::parse_int(s->count), Text(s->currency), decimal(s->amount)};
    }
    static std::optional<MT940Amount> amount(const std::optional<ForeignAmountView>& a) {
        if (!a) return std::nullopt;
        return MT940Amount{Text(a->currency), decimal(a->amount)};
    }
    static void line(MT940Transaction& t, const LineView& v) {
        t.description = text(v.description);
        t.valuta = v.valuta;
        t.date = v.date;
        t.amount = decimal(v.amount);
        t.reversal = v.reversal;
        t.booking_key = Text(v.booking_key);
        t.reference = Text(v.reference);
        t.bank_reference = Text(v.bank_reference);
        t.amount_original = amount(v.amount_original);
        t.charges = amount(v.charges);
        reading::fill_details(t, v);
    }
};

// Splits the input into lines, as the host splits text or bytes.
void read_lines(std::string_view data, bool is_bytes, Reader& reader) {
    std::size_t begin = 0;
    if (is_bytes) {
        // Only LF, CR and CR LF end a line of bytes.
        while (begin < data.size()) {
            bool ascii = false;
            std::size_t stop = byte_line_end(data, begin, ascii);
            reader.line(decode(data.substr(begin, stop - begin), ascii, reader));
            begin = stop + 1;
            if (stop + 1 < data.size() && data[stop] == '\r' && data[stop + 1] == '\n') ++begin;
        }
        return reader.finish();
    }
    std::size_t i = 0;
    while (i < data.size()) {
        if (!text_line_ends[static_cast<unsigned char>(data[i])]) {
            ++i;
            continue;
        }
        std::size_t end_length = line_end(data, i);
        if (end_length == 0) {
            ++i;
            continue;
        }
        reader.line(data.substr(begin, i - begin));
        i += end_length;
        begin = i;
    }
    if (begin < data.size()) reader.line(data.substr(begin));
    reader.finish();
}

}  // namespace

void read_mt940(std::string_view data, bool is_bytes, StatementHandler& handler) {
    Reader reader(handler);
    read_lines(data, is_bytes, reader);
}

std::vector<MT940Statement> parse_mt940(std::string_view data, bool is_bytes) {
    Records records;
    read_mt940(data, is_bytes, records);
    return std::move(records.sheets);
}

}  // namespace zelvora::swift
