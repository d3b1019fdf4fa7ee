#include "planwarte/util/datetime.hpp"


#include "planwarte/platform/platform.hpp"

namespace planwarte::util {

namespace chr = std::chrono;

OptionalDateTime make_datetime(int year, int month, int day, int hour, int minute, int second,
                               int microsecond) {
    if (year < 1 || year > 9999 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || microsecond < 0 || microsecond > 999999) {
        return std::nullopt;
    }
    const chr::year_month_day date{chr::year{year}, chr::month{static_cast<unsigned>(month)},
                                   chr::day{static_cast<unsigned>(day)}};
    if (month < 1 || month > 12 || day < 1 || !date.ok()) {
        return std::nullopt;
    }
    const auto midnight = chr::local_days{date};
    return LocalDateTime{midnight} + chr::hours{hour} + chr::minutes{minute} +
           chr::seconds{second} + Microseconds{microsecond};
}

CivilFields civil_fields(LocalDateTime value) {
    const auto day = chr::floor<chr::days>(value);
    const chr::year_month_day date{day};
    auto rest = value - day;
    const auto hours = chr::duration_cast<chr::hours>(rest);
    rest -= hours;
    const auto minutes = chr::duration_cast<chr::minutes>(rest);
    rest -= minutes;
    const auto seconds = chr::duration_cast<chr::seconds>(rest);
    rest -= seconds;
    return CivilFields{static_cast<int>(date.year()),
                       static_cast<int>(static_cast<unsigned>(date.month())),
                       static_cast<int>(static_cast<unsigned>(date.day())),
                       static_cast<int>(hours.count()),
                       static_cast<int>(minutes.count()),
                       static_cast<int>(seconds.count()),
                       static_cast<int>(rest.count())};
}

LocalDateTime start_of_day(LocalDateTime value) {
    return LocalDateTime{chr::floor<chr::days>(value)};
}

LocalDateTime truncate_to_seconds(LocalDateTime value) {
    return LocalDateTime{chr::floor<chr::seconds>(value)};
}

std::string format_iso(LocalDateTime value) {
    // Written digit by digit: the archive and every data file print
    // hundreds of thousands of these.
    const CivilFields f = civil_fields(value);
    std::string text(19, '0');
    const auto put = [&text](std::size_t pos, int number, int width) {
        for (int i = width - 1; i >= 0; --i) {
            text[pos + static_cast<std::size_t>(i)] = static_cast<char>('0' + number % 10);
            number /= 10;
        }
    };
    put(0, f.year, 4);
    text[4] = '-';
    put(5, f.month, 2);
    text[7] = '-';
    put(8, f.day, 2);
    text[10] = 'T';
    put(11, f.hour, 2);
    text[13] = ':';
    put(14, f.minute, 2);
    text[16] = ':';
    put(17, f.second, 2);
    return text;
}

std::string iso_or_empty(const OptionalDateTime& value) {
    return value ? format_iso(*value) : std::string{};
}

namespace {

bool read_digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) {
        return false;
    }
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

}  // namespace

OptionalDateTime parse_iso_local(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.f...]
    int year, month, day, hour, minute, second;
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || !read_digits(text, 0, 4, year) ||
        !read_digits(text, 5, 2, month) || !read_digits(text, 8, 2, day) ||
        !read_digits(text, 11, 2, hour) || !read_digits(text, 14, 2, minute) ||
        !read_digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    int microsecond = 0;
    if (text.size() > 19) {
        if (text[19] != '.' || text.size() == 20) {
            return std::nullopt;
        }
        int scale = 100000;
        for (std::size_t i = 20; i < text.size(); ++i) {
            const char c = text[i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            microsecond += (c - '0') * scale;
            scale /= 10;
        }
    }
    return make_datetime(year, month, day, hour, minute, second, microsecond);
}

LocalDateTime utc_to_local(chr::sys_time<Microseconds> instant) {
    const auto whole = chr::floor<chr::seconds>(instant);
    const auto offset = platform::local_utc_offset_seconds(whole);
    return LocalDateTime{instant.time_since_epoch() + chr::seconds{offset}};
}

LocalDateTime now_local() {
    return utc_to_local(platform::system_now());
}

}  // namespace planwarte::util
