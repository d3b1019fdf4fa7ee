#include "planwarte/util/datetime.hpp"

#include <algorithm>
#include <utility>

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
    std::string text;
    append_iso(text, value);
    return text;
}

void append_iso(std::string& out, LocalDateTime value) {
    // Written digit by digit: the archive and every data file print
    // hundreds of thousands of these.
    const CivilFields f = civil_fields(value);
    char text[19];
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
    out.append(text, sizeof text);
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

LocalDateTime utc_to_local(Instant instant) {
    const auto whole = chr::floor<chr::seconds>(instant);
    const auto offset = platform::local_utc_offset_seconds(whole);
    return LocalDateTime{instant.time_since_epoch() + chr::seconds{offset}};
}

namespace {

// No place has ever changed its clocks twice within this span, so the
// offsets this far before and after a wall-clock time are those on the two
// sides of any change that could affect it (offsets stay within +-14 hours).
constexpr chr::hours AROUND_A_CHANGE{26};

// local_to_utc with the offsets of `offset_at` (seconds east of UTC at a
// UTC instant).
template <typename OffsetAt>
Instant local_to_utc_with(LocalDateTime local, OffsetAt&& offset_at) {
    const chr::sys_seconds as_if_utc{chr::floor<chr::seconds>(local).time_since_epoch()};
    const std::int64_t before = offset_at(as_if_utc - AROUND_A_CHANGE);
    const std::int64_t after = offset_at(as_if_utc + AROUND_A_CHANGE);
    const auto reading = [&](std::int64_t offset) {
        return Instant{local.time_since_epoch() - chr::seconds{offset}};
    };
    const auto holds = [&](std::int64_t offset) {
        return offset_at(chr::floor<chr::seconds>(reading(offset))) == offset;
    };
    const bool before_holds = holds(before);
    const bool after_holds = before == after ? before_holds : holds(after);
    if (before_holds && after_holds) {
        // Both readings exist only in the doubled hour: the earlier one is
        // the first time the clock shows this time.
        return std::min(reading(before), reading(after));
    }
    if (after_holds) {
        return reading(after);
    }
    // Also the skipped hour of a spring change: read with the offset before
    // the gap, the time lies behind the change by the same amount as the
    // wall-clock time lies behind the gap's start.
    return reading(before);
}

}  // namespace

Instant local_to_utc(LocalDateTime local) {
    return local_to_utc_with(local, [](chr::sys_seconds instant) {
        return platform::local_utc_offset_seconds(instant);
    });
}

namespace {

// Probes for a change of offset go this far apart; no place changes its
// clocks back and forth within one such step.
constexpr chr::days PROBE_STEP{7};
constexpr int PROBES = 8;

// Two neighbouring seconds (same, differs) between `same`, whose offset is
// `offset`, and `differs`, whose offset is another; `differs` may lie on
// either side of `same`.
std::pair<chr::sys_seconds, chr::sys_seconds> narrow_change(chr::sys_seconds same,
                                                            chr::sys_seconds differs,
                                                            std::int64_t offset) {
    while (differs - same > chr::seconds{1} || same - differs > chr::seconds{1}) {
        const auto middle = same + (differs - same) / 2;
        if (platform::local_utc_offset_seconds(middle) == offset) {
            same = middle;
        } else {
            differs = middle;
        }
    }
    return {same, differs};
}

}  // namespace

LocalZone::Span LocalZone::find_span(chr::sys_seconds instant) const {
    Span span;
    span.offset = platform::local_utc_offset_seconds(instant);
    span.from = instant - PROBE_STEP * PROBES;
    span.until = instant + PROBE_STEP * PROBES;
    for (int k = 1; k <= PROBES; ++k) {
        const auto probe = instant + PROBE_STEP * k;
        if (platform::local_utc_offset_seconds(probe) != span.offset) {
            span.until = narrow_change(probe - PROBE_STEP, probe, span.offset).second;
            break;
        }
    }
    for (int k = 1; k <= PROBES; ++k) {
        const auto probe = instant - PROBE_STEP * k;
        if (platform::local_utc_offset_seconds(probe) != span.offset) {
            span.from = narrow_change(probe + PROBE_STEP, probe, span.offset).first;
            break;
        }
    }
    return span;
}

std::int64_t LocalZone::offset_seconds(chr::sys_seconds instant) {
    for (int i = 0; i < 2; ++i) {
        const Span& span = spans_[(newest_ + i) % 2];
        if (span.from <= instant && instant < span.until) {
            return span.offset;
        }
    }
    newest_ = 1 - newest_;
    spans_[newest_] = find_span(instant);
    return spans_[newest_].offset;
}

LocalDateTime LocalZone::to_local(Instant instant) {
    const auto offset = offset_seconds(chr::floor<chr::seconds>(instant));
    return LocalDateTime{instant.time_since_epoch() + chr::seconds{offset}};
}

Instant LocalZone::to_utc(LocalDateTime local) {
    return local_to_utc_with(local,
                             [this](chr::sys_seconds instant) { return offset_seconds(instant); });
}

LocalDateTime now_local() {
    return utc_to_local(platform::system_now());
}

Instant now_utc() {
    return platform::system_now();
}

}  // namespace planwarte::util
