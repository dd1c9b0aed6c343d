#include <zelvora/swift/details.hpp>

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

// The keys a SEPA purpose line may begin with ("EREF+...").
constexpr std::array<std::string_view, 20> sepa_keys{
    "EREF", "KREF", "MREF", "CRED", "DEBT", "COAM", "OAMT", "SVWZ", "ABWA", "ABWE",
    "IBAN", "BIC",  "PURP", "MDAT", "SQTP", "ORCR", "ORMR", "DDAT", "BREF", "RREF",
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// Bytes of the UTF-8 sequence that starts at s[i] (text here is always valid).
std::size_t char_length(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    return std::min(n, s.size() - i);
}

// The first count characters of s.
std::string_view first_chars(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    for (; i < s.size() && count > 0; --count) i += char_length(s, i);
    return s.substr(0, i);
}

void store(Fields& fields, std::string_view key, std::string_view value) {
    for (auto& [k, v] : fields) {
        if (k == key) {
            v = value;
            return;
        }
    }
    fields.emplace_back(key, value);
}

Text* find(Fields& fields, std::string_view key) {
    for (auto& [k, v] : fields)
        if (k == key) return &v;
    return nullptr;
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

void add_invalid_field(MT940Transaction& t, std::string_view separator, std::string_view key,
                       std::string_view piece) {
    logger().debug("Added invalid structured field \"%s\" to purpose", key);
    Text text(separator);
    text += piece;
    if (t.purpose.empty())
        t.purpose.push_back(std::move(text));
    else
        t.purpose.back() += text;
}

// One sub-field of a structured field 86.
void store_sub_field(MT940Transaction& t, std::string_view separator, std::string_view piece) {
    if (t.purpose.capacity() == 0) t.purpose.reserve(6);
    std::string_view key = first_chars(piece, 2);
    std::string_view value = piece.substr(key.size());
    if (key.size() == 2 && all_digits(key)) {
        int number = (key[0] - '0') * 10 + (key[1] - '0');
        if ((number >= 20 && number <= 29) || (number >= 60 && number <= 63))
            return void(t.purpose.emplace_back(value));
        switch (number) {
            case 0: return void(t.booking_text = Text(value));
            case 10: return void(t.primanota = Text(value));
            case 30: return void(t.bankcode = Text(value));
            case 31: return void(t.account = Text(value));
            case 32:
            case 33:
                if (t.name.capacity() == 0) t.name.reserve(2);
                return void(t.name.emplace_back(value));
            case 34: return void(t.textkey = core::parse_int(value));
            case 38: return void(t.iban = Text(value));
            default: break;
        }
    }
    if (all_digits(key)) return store(t.numbered, key, value);
    add_invalid_field(t, separator, key, piece);
}

void take_structured(MT940Transaction& t, std::span<const std::string_view> lines, Text& joined) {
    // A sub-field may run on across a line end; the values are copied out, so
    // one buffer serves every line of the statement.
    std::string_view text = lines.front();
    if (lines.size() > 1) {
        joined.clear();
        for (auto line : lines) joined += line;
        text = joined;
    }
    // The fourth character separates the sub-fields; shorter texts carry none.
    std::string_view head = first_chars(text, 3);
    if (head.size() == text.size()) return;
    std::string_view separator = text.substr(head.size(), char_length(text, head.size()));
    // The text before the first separator (the code) is no sub-field.
    // Nearly always one byte ("?"): then a search for the byte.
    auto find = [&](std::size_t from) {
        return separator.size() == 1 ? text.find(separator[0], from) : text.find(separator, from);
    };
    std::size_t at = find(0);
    while (at != std::string_view::npos) {
        std::size_t begin = at + separator.size();
        std::size_t next = find(begin);
        store_sub_field(t, separator, text.substr(begin, next == std::string_view::npos ? next : next - begin));
        at = next;
    }
}

void take_sepa_fields(MT940Transaction& t) {
    Text* current = nullptr;
    t.sepa.reserve(4);
    for (const auto& line : t.purpose) {
        auto plus = line.find('+');
        if (plus != Text::npos && plus + 1 < line.size() && (plus == 3 || plus == 4)) {
            std::string_view key(line.data(), plus);
            bool known = false;
            for (auto k : sepa_keys) known = known || (k.size() == plus && std::memcmp(k.data(), key.data(), plus) == 0);
            if (known) {
                store(t.sepa, key, std::string_view(line).substr(plus + 1));
                // Appends may move the entries: find it again.
                current = find(t.sepa, key);
                continue;
            }
        }
        if (current) *current += line;
    }
}

void take_textkey(MT940Transaction& t) {
    if (!t.textkey || !t.textkey->fits_int64()) return;
    auto key = t.textkey->to_int64();
    for (const auto& [k, code] : textkey_return_codes) {
        if (k == key) return store(t.sepa, "_RTCD", code);
    }
    for (const auto& [k, type] : textkey_sequence_types) {
        if (k != key) continue;
        Text* sqtp = find(t.sepa, "SQTP");
        if (!sqtp)
            t.sepa.emplace_back("SQTP", type);
        else if (sqtp->empty())
            *sqtp = type;
    }
}

void complete(MT940Transaction& t, std::span<const std::string_view> lines, Text& joined) {
    // A line without booking details keeps what field 61 gave it.
    if (lines.empty()) return;
    std::string_view code = first_chars(lines.front(), 3);
    t.gvcode = Text(code);
    if (!all_digits(code) || code[0] == '9') {
        // Unstructured text: its lines are the purpose, without a code of 9xx.
        bool numeric = all_digits(code);
        if (!numeric) t.gvcode = "999";
        t.purpose.assign(lines.begin(), lines.end());
        if (numeric) t.purpose.front().erase(0, code.size());
    } else {
        take_structured(t, lines, joined);
    }
    take_sepa_fields(t);
    take_textkey(t);
}

}  // namespace

core::Date parse_date(std::string_view value) {
    if (core::char_count(value) != 6) throw core::ValueError("invalid date value \"" + Text(value) + "\"");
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

void parse_transactions(std::vector<MT940Transaction>& transactions,
                        const std::vector<std::vector<std::string_view>>& collected) {
    Text joined;
    for (std::size_t i = 0; i < transactions.size(); ++i) complete(transactions[i], collected[i], joined);
}

void parse_transactions(std::vector<MT940Transaction>& transactions,
                        std::span<const std::string_view> lines,
                        std::span<const std::size_t> starts) {
    Text joined;
    for (std::size_t i = 0; i < transactions.size(); ++i) {
        std::size_t end = i + 1 < starts.size() ? starts[i + 1] : lines.size();
        complete(transactions[i], lines.subspan(starts[i], end - starts[i]), joined);
    }
}

}  // namespace zelvora::swift
