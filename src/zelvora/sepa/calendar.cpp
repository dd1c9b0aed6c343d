#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <zelvora/core/error.hpp>
#include <zelvora/sepa/calendar.hpp>

namespace zelvora::sepa {

namespace {

namespace chrono = std::chrono;
using core::Date;

chrono::sys_days to_days(const Date& d) {
    return chrono::year_month_day(chrono::year(d.year),
                                  chrono::month(static_cast<unsigned>(d.month)),
                                  chrono::day(static_cast<unsigned>(d.day)));
}

// Python's floor division and modulo.
int div(int a, int b) { return static_cast<int>(std::floor(static_cast<double>(a) / b)); }
int mod(int a, int b) { return a - b * div(a, b); }

// One rule of the calendar: a fixed day, or a day counted from Easter.
struct Holiday {
    int month;  // 0: counted from Easter Sunday
    int day;    // day of the month, or days after Easter Sunday
};

// In the order the list is built before sorting; the Day of Repentance and
// Prayer (the Wednesday from 16 to 22 November) comes last.
constexpr Holiday holidays[] = {
    {1, 1},  {0, -2}, {0, 0}, {0, 1},  {5, 1},  {12, 25}, {12, 26}, {0, 39},  {0, 49},
    {0, 50}, {10, 3}, {1, 6}, {0, 60}, {8, 15}, {10, 31}, {11, 1},  {12, 24}, {12, 31},
};

std::mutex cache_mutex;
// Year to its list; entries are never removed, so references stay valid.
std::map<int, std::vector<Date>>& holiday_cache() {
    static auto* cache = new std::map<int, std::vector<Date>>();
    return *cache;
}

}  // namespace

core::DateTime local_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return core::DateTime::make(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour, local.tm_min, std::min(local.tm_sec, 59));
}

Date add_days(const Date& date, long long days) {
    // Both bounds lie within a few million days; anything further is out.
    constexpr long long limit = 4'000'000;
    if (days > limit || days < -limit) throw core::ValueError("date value out of range");
    chrono::year_month_day ymd(to_days(date) + chrono::days(days));
    int year = static_cast<int>(ymd.year());
    if (year < 1 || year > 9999) throw core::ValueError("date value out of range");
    return Date{year, static_cast<int>(static_cast<unsigned>(ymd.month())),
                static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

long long days_between(const Date& a, const Date& b) { return (to_days(b) - to_days(a)).count(); }

int iso_weekday(const Date& date) {
    return static_cast<int>(chrono::weekday(to_days(date)).iso_encoding());
}

Date easter_sunday(int x) {
    Date::make(x, 1, 1);  // the year's range
    int k = div(x, 100);
    int m = 15 + div(3 * k + 3, 4) - div(8 * k + 13, 25);
    int s = 2 - div(3 * k + 3, 4);
    int a = mod(x, 19);
    int d = mod(19 * a + m, 30);
    int r = div(d, 29) + (div(d, 28) - div(d, 29)) * div(a, 11);
    int og = 21 + d - r;
    int sz = 7 - mod(x + div(x, 4) + s, 7);
    int oe = 7 - mod(og - sz, 7);
    int os = og + oe;
    return os > 31 ? Date::make(x, 4, os - 31) : Date::make(x, 3, os);
}

const std::vector<Date>& get_bank_holidays(int year) {
    {
        std::lock_guard lock(cache_mutex);
        auto found = holiday_cache().find(year);
        if (found != holiday_cache().end()) return found->second;
    }
    std::vector<Date> list;
    list.reserve(19);
    Date easter{};
    bool have_easter = false;
    for (const auto& h : holidays) {
        if (h.month) {
            list.push_back(Date::make(year, h.month, h.day));
            continue;
        }
        if (!have_easter) easter = easter_sunday(year), have_easter = true;
        list.push_back(add_days(easter, h.day));
    }
    Date repentance = Date::make(year, 11, 16);
    while (iso_weekday(repentance) != 3) repentance = add_days(repentance, 1);
    list.push_back(repentance);
    std::stable_sort(list.begin(), list.end());
    std::lock_guard lock(cache_mutex);
    // Two callers may build the same year; the first stored list is kept.
    return holiday_cache().emplace(year, std::move(list)).first->second;
}

std::optional<Date> get_due_date(long long lead_days, std::optional<double> cutoff,
                                 const Clock& clock) {
    core::DateTime now = clock();
    // Far beyond the calendar's few million days: no walk could end.
    constexpr long long far_days = 1'000'000'000'000'000;
    if (lead_days > far_days) throw core::ValueError("date value out of range");
    if (lead_days < -far_days) return std::nullopt;
    if (cutoff && *cutoff != 0) {
        double days = std::floor(*cutoff / 24);
        double hour = *cutoff - 24 * days;
        // As the host's float arithmetic: an infinite or NaN cut-off leaves
        // lead days that no comparison passes.
        if (!std::isfinite(days)) return std::nullopt;
        // Beyond the calendar's few million days either way.
        constexpr double far = 1e13;
        if (days > far) throw core::ValueError("date value out of range");
        if (days < -far) return std::nullopt;
        lead_days += static_cast<long long>(days);
        if (now.hour + now.minute / 60.0 >= hour) ++lead_days;
    }
    Date candidate = now.date;
    int year = 0;
    const std::vector<Date>* list = nullptr;
    while (lead_days > -1) {
        if (candidate.year > year) {
            year = candidate.year;
            list = &get_bank_holidays(year);
        }
        bool business = iso_weekday(candidate) < 6 &&
                        std::find(list->begin(), list->end(), candidate) == list->end();
        if (business) {
            if (lead_days == 0) return candidate;
            --lead_days;
        }
        candidate = add_days(candidate, 1);
    }
    return std::nullopt;
}

}  // namespace zelvora::sepa
