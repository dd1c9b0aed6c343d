// Euro reference rates: the daily feed, the rate table it refreshes and the
// conversion of amounts through the euro.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <zelvora/core/decimal.hpp>
#include <zelvora/core/time.hpp>
#include <zelvora/net/client.hpp>
#include <zelvora/sepa/amount.hpp>
#include <zelvora/sepa/calendar.hpp>

namespace zelvora::sepa {

// The feed's daily document, over HTTPS.
inline constexpr std::string_view default_rates_url =
    "https://www.ecb.europa.eu/stats/eurofxref/eurofxref-daily.xml";

// How the feed is fetched: certificate and host name verified for https
// against the system's CA store, 15 seconds to connect and for each read, a
// body of at most 1 MiB (the document is a few kilobytes).
net::ClientSettings rate_feed_client();

// One GET of url; the body. The client's errors pass out.
std::string fetch_rate_feed(std::string_view url,
                            const net::ClientSettings& settings = rate_feed_client());

// One feed document. The constructor parses it and reads the date of its
// rates: the first Cube element below a Cube child of the root, in any
// namespace. Errors: the XML syntax error, RuntimeError "invalid server
// respone" without such an element, TypeError or ValueError (the host's
// date parsing texts) for a missing or malformed time attribute.
class RateFeed {
  public:
    explicit RateFeed(std::string_view body);

    const core::Date& date() const { return date_; }
    // Every rate element in document order, each read in full before any is
    // used: a missing or bad currency or rate (no decimal, zero, negative,
    // NaN, infinite) raises.
    const std::vector<std::pair<std::string, core::Decimal>>& rates() const;

  private:
    core::Date date_;
    std::vector<std::pair<std::string, core::Decimal>> rates_;
    std::exception_ptr rate_error_;  // the first bad rate element
};

// The rate table a refresh updates in place: currency code to units per euro.
class RateTable {
  public:
    virtual ~RateTable() = default;
    virtual bool empty() const = 0;
    // The entry's rate for a conversion by op ("/" or "*"); none without an
    // entry. An entry that is no number for the decimal arithmetic raises.
    virtual std::optional<core::Decimal> rate(std::string_view code, std::string_view op) const = 0;
    // Whether the entry exists and equals rate by value.
    virtual bool holds(std::string_view code, const core::Decimal& rate) const = 0;
    virtual void store(std::string_view code, const core::Decimal& rate) = 0;
    virtual std::vector<std::string> codes() const = 0;
    virtual void remove(std::string_view code) = 0;
};

// Everything a refresh and a conversion read and write: the table, the date
// of its rates, the time of the last fetch, where to fetch, the clocks.
class RateState {
  public:
    virtual ~RateState() = default;
    virtual RateTable& table() = 0;
    virtual std::optional<core::Date> effective_date() const = 0;
    virtual void set_effective_date(const core::Date& date) = 0;
    virtual std::optional<double> last_update() const = 0;
    virtual void set_last_update(double seconds) = 0;
    virtual std::string url() const = 0;
    virtual std::string fetch(std::string_view url) { return fetch_rate_feed(url); }
    // Local date and time; seconds since the epoch.
    virtual core::DateTime now() const = 0;
    virtual double clock() const = 0;
    // What a conversion calls to refresh; by default update_exchange_rates.
    virtual void refresh();
};

// Fetches the feed and updates state; true when a rate was added, changed or
// removed or the date changed. A failure before the date is read changes
// nothing; a bad rate element renews only the time of the last fetch. The
// table's entries change only after every element has been read.
bool update_exchange_rates(RateState& state);

// Whether a conversion refreshes first: an empty table always; otherwise a
// table dated before today, on Monday to Friday, from 14:00, more than 600
// seconds after the last fetch. TypeError (the host's texts) when the date
// or the time of the last fetch is missing where the rule needs it.
bool refresh_due(RateState& state);

// The amount in currency (upper-cased), through the euro: divided by the
// rate of its own currency, multiplied by the target's; the very amount
// when the currencies agree. Refreshes first when refresh_due says so.
// ValueError "exchange rate for currency '%s' not available".
Amount convert(const Amount& amount, std::string_view currency, RateState& state,
               const core::DecimalContext& ctx, const AmountSettings& settings);

// A rate table of its own, for callers without a host.
class MapRateTable : public RateTable {
  public:
    bool empty() const override { return entries_.empty(); }
    std::optional<core::Decimal> rate(std::string_view code, std::string_view op) const override;
    bool holds(std::string_view code, const core::Decimal& rate) const override;
    void store(std::string_view code, const core::Decimal& rate) override;
    std::vector<std::string> codes() const override;
    void remove(std::string_view code) override;

  private:
    std::vector<std::pair<std::string, core::Decimal>> entries_;  // in insertion order
};

// The rate state of a caller without a host: a table of its own, the local
// clock unless another is given.
class ExchangeRates : public RateState {
  public:
    MapRateTable rates;
    std::optional<core::Date> date;
    std::optional<double> last_fetch;
    std::string feed_url{default_rates_url};
    Clock local_clock = local_now;
    std::function<double()> epoch_seconds;  // empty: the system clock

    RateTable& table() override { return rates; }
    std::optional<core::Date> effective_date() const override { return date; }
    void set_effective_date(const core::Date& d) override { date = d; }
    std::optional<double> last_update() const override { return last_fetch; }
    void set_last_update(double seconds) override { last_fetch = seconds; }
    std::string url() const override { return feed_url; }
    core::DateTime now() const override { return local_clock(); }
    double clock() const override;
};

}  // namespace zelvora::sepa
