#include <zelvora/sepa/rates.hpp>

#include <algorithm>
#include <chrono>

#include <zelvora/core/error.hpp>
#include <zelvora/core/log.hpp>
#include <zelvora/core/repr.hpp>
#include <zelvora/core/text.hpp>
#include <zelvora/xml/parser.hpp>

namespace zelvora::sepa {

namespace {

using core::Decimal;

const core::Logger& logger() {
    static const core::Logger log("zelvora.sepa");
    return log;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The host's strptime(text, "%Y-%m-%d"): four digits of year, a month of one
// or two digits, a day of one or two digits (or a blank and one digit), the
// alternatives tried in the host's order; then the date must exist.
core::Date parse_feed_date(std::string_view text) {
    auto no_match = [&]() -> core::Date {
        throw core::ValueError("time data " + core::repr(text) +
                               " does not match format '%Y-%m-%d'");
    };
    std::size_t i = 0;
    auto take = [&](std::size_t n) {
        int v = 0;
        for (std::size_t k = 0; k < n; ++k) v = v * 10 + (text[i + k] - '0');
        i += n;
        return v;
    };
    auto at = [&](std::size_t k) { return i + k < text.size() ? text[i + k] : '\0'; };
    if (text.size() < 4 || !std::all_of(text.begin(), text.begin() + 4, digit)) return no_match();
    int year = take(4);
    if (at(0) != '-') return no_match();
    ++i;
    int month;
    if (at(0) == '1' && at(1) >= '0' && at(1) <= '2') {
        month = take(2);
    } else if (at(0) == '0' && at(1) >= '1' && at(1) <= '9') {
        month = take(2);
    } else if (at(0) >= '1' && at(0) <= '9') {
        month = take(1);
    } else {
        return no_match();
    }
    if (at(0) != '-') return no_match();
    ++i;
    int day;
    if (at(0) == '3' && (at(1) == '0' || at(1) == '1')) {
        day = take(2);
    } else if ((at(0) == '1' || at(0) == '2') && digit(at(1))) {
        day = take(2);
    } else if (at(0) == '0' && at(1) >= '1' && at(1) <= '9') {
        day = take(2);
    } else if (at(0) >= '1' && at(0) <= '9') {
        day = take(1);
    } else if (at(0) == ' ' && at(1) >= '1' && at(1) <= '9') {
        ++i;
        day = take(1);
    } else {
        return no_match();
    }
    if (i != text.size())
        throw core::ValueError("unconverted data remains: " + std::string(text.substr(i)));
    if (year == 0) throw core::ValueError("year 0 is out of range");
    return core::Date::make(year, month, day);
}

// A rate element: the text of a positive, finite decimal.
Decimal read_rate(const std::optional<core::Text>& currency,
                  const std::optional<core::Text>& text) {
    if (!text) throw core::TypeError("conversion from NoneType to Decimal is not supported");
    Decimal rate = Decimal::parse(*text);
    if (!currency) throw core::ValueError("exchange rate without currency");
    if (!rate.is_finite() || rate.is_zero() || rate.is_negative())
        throw core::ValueError("invalid exchange rate for currency " + core::repr(*currency) +
                               ": " + core::repr(*text));
    return rate;
}

}  // namespace

net::ClientSettings rate_feed_client() {
    net::ClientSettings s;
    s.connect_timeout = net::Seconds(15);
    s.read_timeout = net::Seconds(15);
    s.max_body = std::size_t{1} << 20;
    return s;
}

std::string fetch_rate_feed(std::string_view url, const net::ClientSettings& settings) {
    return net::Client(settings).get(url).body;
}

RateFeed::RateFeed(std::string_view body) {
    xml::Element root = xml::XML(body);
    std::optional<xml::Element> dated = root.find("Cube/Cube");
    if (!dated) throw core::RuntimeError("invalid server respone");
    std::optional<core::Text> time = dated->attr("time");
    if (!time) throw core::TypeError("strptime() argument 1 must be str, not None");
    date_ = parse_feed_date(*time);
    // The rates are read now; a bad one is reported when they are asked for,
    // after the caller has taken note of a readable date.
    try {
        for (const xml::Element& element : dated->findall("Cube")) {
            auto currency = element.attr("currency");
            Decimal rate = read_rate(currency, element.attr("rate"));
            rates_.emplace_back(*currency, std::move(rate));
        }
    } catch (const core::Error&) {
        rates_.clear();
        rate_error_ = std::current_exception();
    }
}

const std::vector<std::pair<std::string, Decimal>>& RateFeed::rates() const {
    if (rate_error_) std::rethrow_exception(rate_error_);
    return rates_;
}

void RateState::refresh() { update_exchange_rates(*this); }

bool update_exchange_rates(RateState& state) {
    logger().info("updating exchange rates");
    std::string body = state.fetch(state.url());
    logger().debug("XML response:\n%s\n", body);
    RateFeed feed(body);
    state.set_last_update(state.clock());
    const auto& rates = feed.rates();

    RateTable& table = state.table();
    bool changed = false;
    std::vector<std::string_view> seen;
    for (const auto& [code, rate] : rates) {
        if (!table.holds(code, rate)) changed = true;
        table.store(code, rate);  // the text just read, even when equal by value
        seen.push_back(code);
    }
    auto effective = state.effective_date();
    if (!effective || *effective != feed.date()) {
        state.set_effective_date(feed.date());
        changed = true;
    }
    for (const std::string& code : table.codes()) {
        if (std::find(seen.begin(), seen.end(), code) == seen.end()) {
            table.remove(code);
            changed = true;
        }
    }
    return changed;
}

bool refresh_due(RateState& state) {
    if (state.table().empty()) return true;
    core::DateTime now = state.now();
    auto effective = state.effective_date();
    if (!effective)
        throw core::TypeError(
            "'<' not supported between instances of 'NoneType' and 'datetime.date'");
    if (!(*effective < now.date)) return false;
    if (iso_weekday(now.date) > 5) return false;
    if (now.hour <= 13) return false;
    double clock = state.clock();
    auto last = state.last_update();
    if (!last) throw core::TypeError("unsupported operand type(s) for -: 'float' and 'NoneType'");
    return clock - *last > 600;
}

Amount convert(const Amount& amount, std::string_view currency, RateState& state,
               const core::DecimalContext& ctx, const AmountSettings& settings) {
    std::string target = core::upper(currency);
    if (target == amount.currency()) return amount;
    if (refresh_due(state)) state.refresh();
    auto missing = [](const std::string& code) {
        return core::ValueError("exchange rate for currency '" + code + "' not available");
    };
    Decimal value = amount.value();
    RateTable& table = state.table();
    if (amount.currency() != "EUR") {
        auto rate = table.rate(amount.currency(), "/");
        if (!rate) throw missing(amount.currency());
        value = Decimal::divide(value, *rate, ctx);
    }
    if (target != "EUR") {
        auto rate = table.rate(target, "*");
        if (!rate) throw missing(target);
        value = Decimal::multiply(value, *rate, ctx);
    }
    return Amount(value, target, settings);
}

std::optional<Decimal> MapRateTable::rate(std::string_view code, std::string_view) const {
    for (const auto& [c, r] : entries_)
        if (c == code) return r;
    return std::nullopt;
}

bool MapRateTable::holds(std::string_view code, const Decimal& rate) const {
    auto r = this->rate(code, "");
    return r && *r == rate;
}

void MapRateTable::store(std::string_view code, const Decimal& rate) {
    for (auto& [c, r] : entries_) {
        if (c == code) {
            r = rate;
            return;
        }
    }
    entries_.emplace_back(std::string(code), rate);
}

std::vector<std::string> MapRateTable::codes() const {
    std::vector<std::string> out;
    for (const auto& entry : entries_) out.push_back(entry.first);
    return out;
}

void MapRateTable::remove(std::string_view code) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const auto& e) { return e.first == code; }),
                   entries_.end());
}

double ExchangeRates::clock() const {
    if (epoch_seconds) return epoch_seconds();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zelvora::sepa
