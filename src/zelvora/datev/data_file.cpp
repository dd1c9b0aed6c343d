#include <algorithm>
#include <array>
#include <cmath>
#include <zelvora/core/error.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/datev/data_file.hpp>
#include <zelvora/datev/fields.hpp>

namespace zelvora::datev {

namespace {

// The keys of a posting, in the order of their fields in its data set.
enum Posting : std::size_t {
    amount,
    accountingkey,
    creditaccount,
    voucherfield1,
    voucherfield2,
    date,
    debitaccount,
    costcenter1,
    costcenter2,
    discount,
    postingtext,
    vatid,
    eutaxrate,
    currency,
    exchangerate,
    posting_keys
};
constexpr std::array<std::string_view, posting_keys> posting_names = {
    "amount",      "accountingkey", "creditaccount", "voucherfield1", "voucherfield2",
    "date",        "debitaccount",  "costcenter1",   "costcenter2",   "discount",
    "postingtext", "vatid",         "eutaxrate",     "currency",      "exchangerate",
};

// The keys of a core-data record with their field numbers and lengths, in
// the order of their data sets (after the fixed field "101").
struct CoreKey {
    std::string_view name, number;
    std::size_t length;
};
constexpr std::array<CoreKey, 19> core_keys = {{
    {"account", "102", 0},   {"name1", "103", 20},    {"customerid", "104", 15},
    {"postcode", "106", 10}, {"city", "107", 30},     {"street", "108", 36},
    {"title", "109", 1},     {"bankname", "130", 27}, {"bankaccount", "132", 10},
    {"bankcode", "133", 8},  {"name2", "203", 20},    {"vatid", "500", 15},
    {"postbox", "700", 10},  {"country", "702", 3},   {"phone", "710", 20},
    {"fax", "711", 20},      {"email", "712", 60},    {"iban", "815", 34},
    {"bic", "816", 11},
}};

constexpr std::size_t max_keys = std::max<std::size_t>(posting_keys, core_keys.size());

const Value none_value{};

const Value& or_none(const Value* value) { return value ? *value : none_value; }

const Value& required(const Value* value, std::string_view name) {
    if (!value) throw core::KeyError(std::string(name));
    return *value;
}

double finite(double value, std::string_view name) {
    if (!std::isfinite(value))
        throw core::ValueError(std::string(name) + " must be a finite number");
    return value;
}

core::Date booking_date(const Value& value) {
    if (auto* text = std::get_if<core::Text>(&value)) return parse_booking_date(*text);
    if (auto* d = std::get_if<core::Date>(&value)) return *d;
    if (auto* dt = std::get_if<core::DateTime>(&value)) return dt->date;
    throw core::TypeError("date must be text, a date or a date-time");
}

void two_digits(core::Bytes& out, long long n) {
    out += static_cast<char>('0' + n / 10 % 10);
    out += static_cast<char>('0' + n % 10);
}

void ddmmyy(core::Bytes& out, const std::optional<core::Date>& date) {
    if (!date) {
        out += "000000";
        return;
    }
    two_digits(out, date->day);
    two_digits(out, date->month);
    two_digits(out, date->year % 100);
}

// A text field of a posting; nothing for None.
void append_text(core::Bytes& out, char tag, const Value* value, std::size_t length) {
    if (!value || std::holds_alternative<std::monostate>(*value)) return;
    out += tag;
    if (auto* text = std::get_if<core::Text>(value))
        append_prepared(out, *text, length);
    else if (auto* i = std::get_if<Integer>(value))
        append_prepared(out, i->decimal, length);
    else
        append_prepared(out, text_form(*value), length);
    out += '\x1C';
}

void append_number(core::Bytes& out, char tag, const Value* value, std::string_view name,
                   double factor = 100) {
    if (!value || std::holds_alternative<std::monostate>(*value)) return;
    append_numeric(out, std::string_view(&tag, 1), finite(number(*value), name), factor);
}

bool is_zero(const Value& value) {
    if (auto* i = std::get_if<Integer>(&value)) return i->is_zero();
    if (auto* d = std::get_if<double>(&value)) return *d == 0;
    return false;
}

}  // namespace

DataFile::DataFile(std::shared_ptr<const Settings> owner, long long year, long long accountingno,
                   std::string_view inputinfo)
    : owner_(std::move(owner)), year_(year), accountingno_(accountingno) {
    if (accountingno < 1 || (accountingno > 69 && accountingno != core_data_accountingno))
        throw core::ValueError("invalid accountingno");
    inputinfo_ = core::Text(core::char_slice(inputinfo, 0, 16));
}

std::size_t DataFile::length() const { return data_.empty() ? 0 : blocks_ + 2; }

std::string_view DataFile::block(std::size_t index) const {
    if (index >= blocks_) throw core::IndexError("list index out of range");
    std::size_t start = index * block_size;
    return std::string_view(data_).substr(start, std::min(block_size, data_.size() - start));
}

void DataFile::finalize_block(long long index) {
    long long position = index < 0 ? static_cast<long long>(blocks_) + index : index;
    if (position < 0 || position >= static_cast<long long>(blocks_))
        throw core::IndexError("list index out of range");
    // Only the last block can be shorter than 256 bytes.
    if (static_cast<std::size_t>(position) + 1 == blocks_) data_.resize(blocks_ * block_size, '\0');
}

void DataFile::write_one(std::string_view data_set) {
    if (data_set.empty()) return;
    if (data_set.size() > block_data || (data_set.back() != 'y' && data_set != "z"))
        throw core::ValueError("invalid data set");
    std::size_t last = data_.size() - (blocks_ - 1) * block_size;
    if (last + data_set.size() > block_data) {
        if (length() == max_length) throw core::RuntimeError("max number of blocks exceeded");
        finalize_block();
        ++blocks_;
    }
    data_ += data_set;
}

void DataFile::write(std::initializer_list<std::string_view> data_sets) {
    for (auto data_set : data_sets) write_one(data_set);
}

void DataFile::write(std::span<const std::string> data_sets) {
    for (const auto& data_set : data_sets) write_one(data_set);
}

void DataFile::add(const Record& record) {
    const bool core_data = is_core_data();
    const std::size_t key_count = core_data ? core_keys.size() : posting_keys;
    auto name_of = [&](std::size_t k) { return core_data ? core_keys[k].name : posting_names[k]; };

    std::array<const Value*, max_keys> values{};
    std::string unexpected;
    for (const auto& f : record) {
        std::size_t k = 0;
        while (k < key_count && name_of(k) != f.name) ++k;
        if (k < key_count) {
            if (!values[k]) values[k] = &f.value;
        } else {
            unexpected += (unexpected.empty() ? "" : ", ") + f.name;
        }
    }
    if (!unexpected.empty()) throw core::TypeError("unexpected keyword arguments: " + unexpected);

    if (core_data)
        add_core_data(values.data());
    else
        add_posting(values.data());
}

void DataFile::add_posting(const Value* const* v) {
    core::Date booked = booking_date(required(v[date], "date"));
    if (booked.year != year_) throw core::ValueError("year does not match");
    double value = finite(number(required(v[amount], "amount")), "amount");

    core::Bytes set;
    set.reserve(block_data);
    append_numeric(set, value < 0 ? "-" : "+", value);
    if (v[accountingkey] && !std::holds_alternative<std::monostate>(*v[accountingkey]) &&
        !is_zero(*v[accountingkey])) {
        auto key = integer_text(*v[accountingkey]);
        set += key.size() < 2 ? "l0" : "l";
        set += key;
    }
    set += 'a';
    set += integer_text(required(v[creditaccount], "creditaccount"));
    append_text(set, '\xBD', v[voucherfield1], 12);
    append_text(set, '\xBE', v[voucherfield2], 12);
    set += 'd';
    two_digits(set, booked.day);
    two_digits(set, booked.month);
    set += 'e';
    set += integer_text(required(v[debitaccount], "debitaccount"));
    append_text(set, '\xBB', v[costcenter1], 8);
    append_text(set, '\xBC', v[costcenter2], 8);
    append_number(set, 'h', v[discount], "discount");
    append_text(set, '\x1E', v[postingtext], 30);
    append_text(set, '\xBA', v[vatid], 15);
    append_number(set, 'j', v[eutaxrate], "eutaxrate");
    // A posting without a currency is in euro; one that gives None has none.
    static const Value euro = core::Text("EUR");
    append_text(set, '\xB3', v[currency] ? v[currency] : &euro, 4);
    append_number(set, 'n', v[exchangerate], "exchangerate", 1000000);
    set += 'y';

    write_one(set);
    // Only a posting that was written moves the date range and the total.
    if (!date_min_ || booked < *date_min_) date_min_ = booked;
    if (!date_max_ || booked > *date_max_) date_max_ = booked;
    total_ += value;
}

void DataFile::add_core_data(const Value* const* v) {
    std::array<core::Bytes, core_keys.size() + 1> sets;
    sets[0] = field("101", core::Text("2"));
    sets[1] = field("102", Integer::from_decimal(integer_text(required(v[0], "account"))));
    sets[2] = field("103", required(v[1], "name1"), core_keys[1].length);
    for (std::size_t k = 2; k < core_keys.size(); ++k)
        sets[k + 1] = field(core_keys[k].number, or_none(v[k]), core_keys[k].length);

    // The record goes in whole or not at all.
    const std::size_t size = data_.size(), blocks = blocks_;
    try {
        write(sets);
    } catch (...) {
        data_.resize(size);
        blocks_ = blocks;
        throw;
    }
}

core::Bytes DataFile::read() const {
    if (length() == 0) return {};
    // While the closing block is opened the header block already counts, as
    // the block limit of a file is counted.
    if (blocks_ + 1 + 2 == max_length) throw core::RuntimeError("max number of blocks exceeded");
    const Settings& s = *owner_;
    const bool core_data = is_core_data();

    core::Bytes out;
    out.reserve((blocks_ + 2) * block_size);
    out +=
        "\x1D\x18"
        "1";
    out += zero_filled(s.mediumid, 3);
    out += core_data ? "13" : "11";
    out += blank_padded(s.dfv, 2);
    out += zero_filled(s.adviserid, 7);
    out += zero_filled(s.clientid, 5);
    out += zero_filled(std::to_string(accountingno_), 4);
    out += zero_filled(std::to_string(year_), 2);
    if (!core_data) {
        ddmmyy(out, date_min_);
        ddmmyy(out, date_max_);
        out += "001";
    }
    out += blank_padded(s.password, 4);
    out += blank_padded(product_name(), 16);
    out += blank_padded(inputinfo_, 16);
    out += 'y';
    const char kne = std::to_string(s.kne)[0];
    out += core_data ? '\xB6' : '\xB5';
    out += "1,";
    out += kne;
    out += ',';
    out += kne;
    out +=
        ",----\x1C"
        "y";
    out.resize(block_size, '\0');

    out += data_;
    out.resize((blocks_ + 1) * block_size, '\0');

    if (!core_data) {
        out += total_ < 0 ? 'w' : 'x';
        append_numeric(out, "", total_);
        out += 'y';
    }
    out += 'z';
    out.resize((blocks_ + 2) * block_size, '\0');
    return out;
}

}  // namespace zelvora::datev
