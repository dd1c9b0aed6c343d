#include <zelvora/swift/details.hpp>
#include <zelvora/swift/reading.hpp>

#include <array>
#include <cstring>
#include <span>
#include <string>

#include <zelvora/core/error.hpp>
#include <zelvora/core/log.hpp>
#include <zelvora/core/text.hpp>

namespace zelvora::swift {

namespace {

const core::Logger& logger() {
    static const core::Logger log = core::get_logger("zelvora.swift");
    return log;
}

// German banks' text keys of returned payments and the ISO 20022 reason each
// implies (929 has none).
constexpr std::array<std::pair<int, std::string_view>, 32> textkey_return_codes{{
    {901, "AC01"}, {902, "AC04"}, {903, "AC06"}, {904, "AG01"}, {905, "AG02"}, {906, "AM04"},
    {907, "AM05"}, {908, "BE04"}, {909, "MD01"}, {910, "MD02"}, {911, "FF01"}, {912, "MD06"},
    {913, "MD07"}, {914, "NARR"}, {915, "RC01"}, {916, "TM01"}, {917, "RR04"}, {918, "SL01"},
    {919, "FOCR"}, {920, "DUPL"}, {921, "TECH"}, {922, "FRAD"}, {923, "AGNT"}, {924, "CURR"},
    {925, "CUST"}, {926, "CUTA"}, {927, "UPAY"}, {928, "BE05"}, {930, "AC13"}, {931, "FF05"},
    {932, "DNOR"}, {933, "CNOR"},
}};

// Text keys of direct debits and the sequence type each implies.
constexpr std::array<std::pair<int, std::string_view>, 4> textkey_sequence_types{{
    {991, "FRST"}, {992, "RCUR"}, {993, "OOFF"}, {994, "FNAL"},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where SQTP and _RTCD stand among the SEPA fields.
constexpr std::uint8_t sequence_type_field = 14, return_code_field = 20;
static_assert(sepa_field_names[sequence_type_field] == "SQTP" &&
              sepa_field_names[return_code_field] == "_RTCD");

// The twenty keys a SEPA purpose line may begin with ("EREF+...").
constexpr auto sepa_keys = [] {
    std::array<std::uint64_t, 20> keys{};
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = reading::packed(sepa_field_names[i]);
    return keys;
}();

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

core::Date as_date(const core::DateValue& value) {
    if (const auto* date = std::get_if<core::Date>(&value)) return *date;
    return std::get<core::DateTime>(value).date;
}

int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// MMDD of plain digits, or nothing (then the general reading decides, and
// fails where it must).
std::optional<core::Date> plain_date(int year, std::string_view month_day) {
    if (month_day.size() != 4 || !all_digits(month_day)) return std::nullopt;
    int month = (month_day[0] - '0') * 10 + (month_day[1] - '0');
    int day = (month_day[2] - '0') * 10 + (month_day[3] - '0');
    if (month < 1 || month > 12 || day < 1) return std::nullopt;
    return core::Date{year, month, std::min(day, days_in_month(year, month))};
}

// CCYY-MM-DD of a century and a six-character date, read as the host reads it.
core::Date read_date(std::string_view century, std::string_view value) {
    Text full(century);
    full += value;
    Text text(core::char_slice(full, 0, 4));
    text += '-';
    text += core::char_slice(full, 4, 2);
    text += '-';
    text += core::char_slice(full, 6, 2);
    return as_date(core::parse_iso8601(text));
}

// Taking apart the field 86 of one line.
class Taking {
  public:
    Taking(LineView& line, reading::DetailsRange& range, reading::Details& details,
           reading::TextStore& texts)
        : line_(line), range_(range), details_(details), texts_(texts) {}

    void take(std::span<const std::string_view> lines) {
        std::string_view code = reading::first_chars(lines.front(), 3);
        line_.gvcode = code;
        if (!all_digits(code) || code[0] == '9') {
            // Unstructured text: its lines are the purpose, without a code of 9xx.
            bool numeric = all_digits(code);
            if (!numeric) line_.gvcode = "999";
            details_.purposes.insert(details_.purposes.end(), lines.begin(), lines.end());
            if (numeric) details_.purposes[range_.purposes].remove_prefix(code.size());
        } else {
            take_structured(lines);
        }
        take_sepa_fields();
        take_textkey();
    }

  private:
    void take_structured(std::span<const std::string_view> lines) {
        // A sub-field may run on across a line end.
        std::string_view text = lines.size() > 1 ? texts_.join(lines) : lines.front();
        // The fourth character separates the sub-fields; shorter texts carry none.
        std::string_view head = reading::first_chars(text, 3);
        if (head.size() == text.size()) return;
        std::string_view separator = text.substr(head.size(), reading::char_length(text, head.size()));
        // The text before the first separator (the code) is no sub-field.
        // Nearly always one byte ("?"): then a search for the byte.
        auto find = [&](std::size_t from) {
            return separator.size() == 1 ? text.find(separator[0], from) : text.find(separator, from);
        };
        std::size_t at = find(0);
        while (at != std::string_view::npos) {
            std::size_t begin = at + separator.size();
            std::size_t next = find(begin);
            sub_field(separator, text.substr(begin, next == std::string_view::npos ? next : next - begin));
            at = next;
        }
    }

    void sub_field(std::string_view separator, std::string_view piece) {
        std::string_view key = reading::first_chars(piece, 2);
        std::string_view value = piece.substr(key.size());
        if (key.size() == 2 && all_digits(key)) {
            int number = (key[0] - '0') * 10 + (key[1] - '0');
            if ((number >= 20 && number <= 29) || (number >= 60 && number <= 63)) {
                details_.purposes.push_back(value);
                growing_ = nullptr;
                return;
            }
            switch (number) {
                case 0: return void(line_.booking_text = value);
                case 10: return void(line_.primanota = value);
                case 30: return void(line_.bankcode = value);
                case 31: return void(line_.account = value);
                case 32:
                case 33: return details_.names.push_back(value);
                case 34:
                    line_.textkey_value = reading::textkey_value(value);
                    line_.textkey = value;
                    return;
                case 38: return void(line_.iban = value);
                default: break;
            }
        }
        if (all_digits(key)) {
            auto begin = details_.numbered.begin() + range_.numbered;
            for (auto it = begin; it != details_.numbered.end(); ++it)
                if (it->key == key) return void(it->value = value);
            return details_.numbered.push_back({key, value});
        }
        logger().debug("Added invalid structured field \"%s\" to purpose", key);
        // The piece with the separator before it goes to the last purpose line.
        if (!growing_) {
            growing_ = &texts_.growing();
            bool first = details_.purposes.size() == range_.purposes;
            growing_->assign(first ? std::string_view() : details_.purposes.back());
            growing_->append(separator);
            growing_->append(piece);
            if (first) return details_.purposes.push_back(*growing_);
        } else {
            growing_->append(separator);
            growing_->append(piece);
        }
        details_.purposes.back() = *growing_;
    }

    SepaFieldView* find_sepa(std::uint8_t key) {
        for (auto it = details_.sepa.begin() + range_.sepa; it != details_.sepa.end(); ++it)
            if (it->key == key) return &*it;
        return nullptr;
    }

    void take_sepa_fields() {
        // A SEPA line starts a value that the lines after it, up to the next
        // SEPA line, run on; the value is joined once it is complete.
        std::span<const std::string_view> purposes(details_.purposes);
        purposes = purposes.subspan(range_.purposes);
        struct Run {
            std::size_t entry, line;
        };
        std::optional<Run> run;
        auto finish = [&](std::size_t end) {
            if (!run || end == run->line + 1) return;
            SepaFieldView& entry = details_.sepa[run->entry];
            entry.value = texts_.join(entry.value, purposes.subspan(run->line + 1, end - run->line - 1));
        };
        for (std::size_t i = 0; i < purposes.size(); ++i) {
            std::string_view line = purposes[i];
            auto plus = line.find('+');
            if (plus == std::string_view::npos || plus + 1 >= line.size() || (plus != 3 && plus != 4))
                continue;
            std::uint64_t key = reading::packed(line.substr(0, plus));
            std::size_t k = 0;
            while (k < sepa_keys.size() && sepa_keys[k] != key) ++k;
            if (k == sepa_keys.size()) continue;
            finish(i);
            std::string_view value = line.substr(plus + 1);
            auto index = static_cast<std::uint8_t>(k);
            if (SepaFieldView* entry = find_sepa(index)) {
                entry->value = value;
                run = Run{static_cast<std::size_t>(entry - details_.sepa.data()), i};
            } else {
                details_.sepa.push_back({index, value});
                run = Run{details_.sepa.size() - 1, i};
            }
        }
        finish(purposes.size());
    }

    void take_textkey() {
        if (!line_.textkey_value) return;
        auto key = *line_.textkey_value;
        for (const auto& [k, code] : textkey_return_codes) {
            if (k == key) return details_.sepa.push_back({return_code_field, code});
        }
        for (const auto& [k, type] : textkey_sequence_types) {
            if (k != key) continue;
            SepaFieldView* sqtp = find_sepa(sequence_type_field);
            if (!sqtp)
                details_.sepa.push_back({sequence_type_field, type});
            else if (sqtp->value.empty())
                sqtp->value = type;
        }
    }

    LineView& line_;
    reading::DetailsRange& range_;
    reading::Details& details_;
    reading::TextStore& texts_;
    std::string* growing_ = nullptr;
};

}  // namespace

core::Date parse_date(std::string_view value) {
    // Six ASCII octets are six characters; only other texts need counting.
    auto octet = [&](std::size_t i) { return static_cast<unsigned char>(value[i]); };
    bool six_ascii = value.size() == 6 &&
                     (octet(0) | octet(1) | octet(2) | octet(3) | octet(4) | octet(5)) < 0x80;
    if (!six_ascii && core::char_count(value) != 6) throw core::ValueError("invalid date value \"" + Text(value) + "\"");
    if (six_ascii && all_digits(value)) {
        // Six digits are greater than "79" from 79 on.
        int yy = (value[0] - '0') * 10 + (value[1] - '0');
        if (auto date = plain_date((yy >= 79 ? 1900 : 2000) + yy, value.substr(2))) return *date;
    }
    std::string_view century = value > std::string_view("79") ? "19" : "20";
    if (all_digits(value)) {
        int year = (century[0] - '0') * 1000 + (century[1] - '0') * 100 + (value[0] - '0') * 10 +
                   (value[1] - '0');
        if (auto date = plain_date(year, value.substr(2))) return *date;
    }
    return read_date(century, value);
}

core::Date parse_entry_date(std::string_view month_day, const core::Date& valuta) {
    auto day_number = [](const core::Date& d) {
        // Days since a fixed origin (civil-from-days inverse), for distances only.
        int y = d.year - (d.month <= 2);
        int era = (y >= 0 ? y : y - 399) / 400;
        int yoe = y - era * 400;
        int doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
        int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe;
    };
    auto in_year = [&](int year) {
        if (auto date = plain_date(year, month_day)) return *date;
        Text text = std::to_string(year);
        text += '-';
        text += core::char_slice(month_day, 0, 2);
        text += '-';
        text += core::char_slice(month_day, 2, 2);
        return as_date(core::parse_iso8601(text));
    };
    core::Date best = in_year(valuta.year);
    int distance = std::abs(day_number(best) - day_number(valuta));
    // The same day in another year is at least 362 days from this one.
    if (distance <= 180) return best;
    for (int year : {valuta.year - 1, valuta.year + 1}) {
        if (year < 1 || year > 9999) continue;
        core::Date other = in_year(year);
        int d = std::abs(day_number(other) - day_number(valuta));
        if (d < distance) {
            best = other;
            distance = d;
        }
    }
    return best;
}

Decimal parse_float(std::string_view value, bool debit) {
    Text text;
    text.reserve(value.size() + 1);
    if (debit) text += '-';
    for (char c : value) text += c == ',' ? '.' : c;
    if (auto plain = Decimal::parse_strict(text)) return *std::move(plain);
    // The host's decimal would read NaN, Infinity and exponents: no amount
    // has them.
    for (char c : text)
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
            throw core::InvalidOperation("[<class 'decimal.ConversionSyntax'>]");
    return Decimal::parse(text);
}

namespace {

// The booking details of a line, from its views into its record.
void complete(MT940Transaction& t, std::span<const std::string_view> lines, reading::Details& details,
              reading::TextStore& texts) {
    if (lines.empty()) return;
    details.clear();
    texts.clear();
    LineView line;
    reading::DetailsRange range;
    reading::take_details(line, range, lines, details, texts);
    reading::point_details(line, range, details);
    reading::fill_details(t, line);
}

}  // namespace

void reading::fill_details(MT940Transaction& t, const LineView& line) {
    if (line.gvcode) t.gvcode = Text(*line.gvcode);
    if (line.booking_text) t.booking_text = Text(*line.booking_text);
    if (line.primanota) t.primanota = Text(*line.primanota);
    if (line.bankcode) t.bankcode = Text(*line.bankcode);
    if (line.account) t.account = Text(*line.account);
    if (line.iban) t.iban = Text(*line.iban);
    if (line.textkey)
        t.textkey = line.textkey_value ? core::BigInt(*line.textkey_value) : core::parse_int(*line.textkey);
    t.name.reserve(t.name.size() + line.name.size());
    for (auto n : line.name) t.name.emplace_back(n);
    t.purpose.reserve(t.purpose.size() + line.purpose.size());
    for (auto p : line.purpose) t.purpose.emplace_back(p);
    t.numbered.reserve(t.numbered.size() + line.numbered.size());
    for (const auto& [key, value] : line.numbered) t.numbered.emplace_back(key, value);
    t.sepa.reserve(t.sepa.size() + line.sepa.size());
    for (const auto& [key, value] : line.sepa) t.sepa.emplace_back(sepa_field_names[key], value);
}

void parse_transactions(std::vector<MT940Transaction>& transactions,
                        const std::vector<std::vector<std::string_view>>& collected) {
    reading::Details details;
    reading::TextStore texts;
    for (std::size_t i = 0; i < transactions.size(); ++i) complete(transactions[i], collected[i], details, texts);
}

namespace reading {

std::string_view TextStore::join(std::span<const std::string_view> parts) { return join({}, parts); }

std::string_view TextStore::join(std::string_view first, std::span<const std::string_view> rest) {
    std::size_t size = first.size();
    for (auto p : rest) size += p.size();
    char* out = write(size);
    char* at = out;
    if (!first.empty()) at = static_cast<char*>(std::memcpy(at, first.data(), first.size())) + first.size();
    for (auto p : rest)
        if (!p.empty()) at = static_cast<char*>(std::memcpy(at, p.data(), p.size())) + p.size();
    return {out, size};
}

std::string& TextStore::growing() {
    if (growing_used_ == growing_.size()) growing_.emplace_back();
    std::string& text = growing_[growing_used_++];
    text.clear();
    return text;
}

char* TextStore::write(std::size_t size) {
    constexpr std::size_t block_size = 16 << 10;
    for (;;) {
        if (block_ < blocks_.size() && used_ + size <= blocks_[block_].size) {
            char* out = blocks_[block_].data.get() + used_;
            used_ += size;
            return out;
        }
        if (block_ < blocks_.size() && used_ > 0) {
            ++block_;
            used_ = 0;
            continue;
        }
        // A block too small for the text (or none yet): one that fits, here.
        std::size_t bytes = std::max(block_size, size);
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(block_),
                       Block{std::make_unique<char[]>(bytes), bytes});
    }
}

void take_details(LineView& line, DetailsRange& range, std::span<const std::string_view> lines,
                  Details& details, TextStore& texts) {
    auto at = [](const auto& list) { return static_cast<std::uint32_t>(list.size()); };
    range.names = at(details.names);
    range.purposes = at(details.purposes);
    range.numbered = at(details.numbered);
    range.sepa = at(details.sepa);
    // A line without booking details keeps what field 61 gave it.
    if (!lines.empty()) Taking(line, range, details, texts).take(lines);
    range.names_end = at(details.names);
    range.purposes_end = at(details.purposes);
    range.numbered_end = at(details.numbered);
    range.sepa_end = at(details.sepa);
}

void point_details(LineView& line, const DetailsRange& range, const Details& details) {
    auto part = [](const auto& list, std::uint32_t begin, std::uint32_t end) {
        return std::span(list).subspan(begin, end - begin);
    };
    line.name = part(details.names, range.names, range.names_end);
    line.purpose = part(details.purposes, range.purposes, range.purposes_end);
    line.numbered = part(details.numbered, range.numbered, range.numbered_end);
    line.sepa = part(details.sepa, range.sepa, range.sepa_end);
}

AmountView amount(std::string_view text, bool debit, TextStore& texts) {
    AmountView out{text, debit, {}};
    // A plain amount, digits with at most one decimal mark, is read by the
    // host's decimal with a point for the comma: copied so in one pass.
    std::size_t sign = debit ? 1 : 0;
    if (!text.empty() && text.size() <= 64) {
        char* at = texts.write(text.size() + sign);
        at[0] = '-';
        bool mark = false, digit = false, plain = true;
        for (std::size_t i = 0; i < text.size() && plain; ++i) {
            char c = text[i];
            if (is_digit(c)) {
                digit = true;
            } else if ((c == ',' || c == '.') && !mark) {
                mark = true;
                c = '.';
            } else {
                plain = false;
            }
            at[i + sign] = c;
        }
        if (plain && digit) {
            out.decimal = {at, text.size() + sign};
            return out;
        }
    }
    out.decimal = texts.copy(parse_float(text, debit).to_string());
    return out;
}

std::optional<std::int64_t> textkey_value(std::string_view text) {
    if (!text.empty() && text.size() <= 18 && all_digits(text)) {
        std::int64_t value = 0;
        for (char c : text) value = value * 10 + (c - '0');
        return value;
    }
    // Larger values keep only their text, for the caller to convert.
    return core::parse_int64_if_fits(text);
}

}  // namespace reading

}  // namespace zelvora::swift
