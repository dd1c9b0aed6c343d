#include <zelvora/sepa/rates.hpp>

#include <gtest/gtest.h>

#include "expect_error.hpp"
#include "host_python.hpp"
#include "test_peer.hpp"

#include <map>
#include <string>
#include <vector>

#include <zelvora/net/error.hpp>

namespace zelvora::sepa {
namespace {

using core::Date;
using core::DateTime;
using core::Decimal;

std::string feed(const std::string& date, const std::string& rates) {
    return "<gesmes:Envelope xmlns:gesmes='http://www.gesmes.org/xml/2002-08-01' "
           "xmlns='http://www.ecb.int/vocabulary/2002-08-01/eurofxref'><Cube><Cube time='" +
           date + "'>" + rates + "</Cube></Cube></gesmes:Envelope>";
}

// Documents by URL instead of a network; the clocks fixed.
class Served : public ExchangeRates {
  public:
    std::map<std::string, std::string> documents;
    std::vector<std::string> fetched;
    std::string fetch(std::string_view url) override {
        fetched.emplace_back(url);
        return documents.at(std::string(url));
    }
};

TEST(Rates, FeedDatesAreReadAsTheHostsStrptimeReadsThem) {
    const std::vector<std::string> texts = {
        "2024-05-31", "2024-5-3",    "2024-05- 3", "2024-12-31", "2024-13-01", "2024-1-31x",
        "2024-05-32", "2024-02-30",  "0000-01-01", "24-05-31",   "2024/05/31", "2024-05-311",
        "",           " 2024-05-31", "2024-00-10", "2024-10-0",  "2024-1-1",   "9999-12-31"};
    std::string script = "import datetime\nfor t in " + std::string("[");
    for (const auto& t : texts) script += "'" + t + "',";
    script +=
        "]:\n    try:\n        print(datetime.datetime.strptime(t, '%Y-%m-%d').date())\n"
        "    except ValueError as e:\n        print('!' + str(e))\n";
    auto expected = test::run_python_lines(script);
    ASSERT_EQ(expected.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::string got;
        try {
            Date d = RateFeed(feed(texts[i], "")).date();
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
            got = buf;
        } catch (const core::ValueError& e) {
            got = std::string("!") + e.what();
        }
        EXPECT_EQ(got, expected[i]) << texts[i];
    }
}

TEST(Rates, RefreshUpdatesTheTableInPlace) {
    Served s;
    s.feed_url = "feed";
    s.epoch_seconds = [] { return 5000.0; };
    s.documents["feed"] = feed(
        "2024-05-31", "<Cube currency='USD' rate='1.0848'/><Cube currency='JPY' rate='170.32'/>");
    EXPECT_TRUE(update_exchange_rates(s));
    EXPECT_EQ(s.date, Date::make(2024, 5, 31));
    EXPECT_EQ(s.last_fetch, 5000.0);
    EXPECT_EQ(s.rates.codes(), (std::vector<std::string>{"USD", "JPY"}));
    EXPECT_FALSE(update_exchange_rates(s));
    s.documents["feed"] = feed("2024-05-31", "<Cube currency='USD' rate='1.08480'/>");
    EXPECT_TRUE(update_exchange_rates(s));  // JPY is gone
    EXPECT_EQ(s.rates.rate("USD", "/")->to_string(), "1.08480");
    EXPECT_EQ(s.rates.codes(), (std::vector<std::string>{"USD"}));

    // A bad element: only the time of the fetch moves.
    s.epoch_seconds = [] { return 6000.0; };
    s.documents["feed"] =
        feed("2024-06-03", "<Cube currency='USD' rate='1.1'/><Cube currency='GBP' rate='0'/>");
    test::expect_error<core::ValueError>([&] { update_exchange_rates(s); },
                                         "invalid exchange rate for currency 'GBP': '0'");
    EXPECT_EQ(s.date, Date::make(2024, 5, 31));
    EXPECT_EQ(s.last_fetch, 6000.0);
    EXPECT_EQ(s.rates.rate("USD", "/")->to_string(), "1.08480");
}

TEST(Rates, ConversionRefreshesByTheRule) {
    Served s;
    s.documents[s.feed_url] = feed("2024-06-04", "<Cube currency='USD' rate='1.0848'/>");
    DateTime now = DateTime::make(2024, 6, 4, 15, 0, 0);  // a Tuesday
    s.local_clock = [&] { return now; };
    double clock = 10000;
    s.epoch_seconds = [&] { return clock; };
    core::DecimalContext ctx;
    // An empty table fetches whatever the time.
    EXPECT_EQ(convert(Amount(100.0), "usd", s, ctx, {}).repr(), "Amount('108.48', 'USD')");
    EXPECT_EQ(s.fetched.size(), 1u);
    // Dated today: no fetch; dated yesterday, 601 seconds later: a fetch.
    convert(Amount(1.0), "USD", s, ctx, {});
    EXPECT_EQ(s.fetched.size(), 1u);
    s.date = Date::make(2024, 6, 3);
    clock += 600;
    convert(Amount(1.0), "USD", s, ctx, {});
    EXPECT_EQ(s.fetched.size(), 1u);
    clock += 1;
    convert(Amount(1.0), "USD", s, ctx, {});
    EXPECT_EQ(s.fetched.size(), 2u);
    test::expect_error<core::ValueError>([&] { convert(Amount(1.0, "CHF"), "EUR", s, ctx, {}); },
                                         "exchange rate for currency 'CHF' not available");
}

TEST(Rates, FetchOverVerifiedHttpsWithATimeOut) {
    test::TestCertificates certs;
    test::TestServer server(certs, {{"trusted", "trusted"}, {"other-host", "other-host"}});
    net::ClientSettings settings = rate_feed_client();
    settings.ca_file = certs.cert("trusted");
    settings.read_timeout = net::Seconds(1);

    class Remote : public ExchangeRates {
      public:
        net::ClientSettings client;
        std::string fetch(std::string_view url) override { return fetch_rate_feed(url, client); }
    } s;
    s.client = settings;
    s.rates.store("USD", Decimal::parse("1.0848"));
    s.date = Date::make(2024, 5, 31);
    s.last_fetch = 1.0;
    auto unchanged = [&] {
        EXPECT_EQ(s.rates.codes(), (std::vector<std::string>{"USD"}));
        EXPECT_EQ(s.date, Date::make(2024, 5, 31));
        EXPECT_EQ(s.last_fetch, 1.0);
    };
    s.feed_url = server.url("trusted", "/slow?s=5");
    EXPECT_THROW(update_exchange_rates(s), net::TimeoutError);
    unchanged();
    s.feed_url = server.url("other-host", "/hello");
    EXPECT_THROW(update_exchange_rates(s), net::CertificateError);
    unchanged();
    // The production settings: the system's CA store does not know the test CA.
    EXPECT_THROW(fetch_rate_feed(server.url("trusted", "/hello")), net::CertificateError);
    s.feed_url = server.url("trusted", "/hello");  // reachable, but no XML
    EXPECT_THROW(update_exchange_rates(s), core::ValueError);
    unchanged();
}

}  // namespace
}  // namespace zelvora::sepa
