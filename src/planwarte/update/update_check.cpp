/*
 * Decides from a small JSON state file, refreshed over HTTP, whether a newer version is to be
 * reported and how long it may still be put off. check_update reads the state, and unless its
 * last_check is today's date it has check_online fetch the update document and update a copy,
 * which replaces the state and is written back only on success. The status is then worked out from
 * the state alone, so a stored result and a fresh one take the same path. http_get is the opener
 * used when the caller passes none.
 */
#include "planwarte/update/update_check.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "planwarte/util/datetime.hpp"
#include "planwarte/util/files.hpp"
#include "planwarte/util/json_style.hpp"

namespace planwarte::update {

namespace fs = std::filesystem;
using util::Json;

namespace {

constexpr std::size_t MAX_BODY_BYTES = std::size_t{1} << 20;

// The local time's day count is relabelled as sys_days without any offset, so the result is the
// local calendar date, not the UTC one.
std::chrono::year_month_day local_today() {
    return std::chrono::year_month_day{std::chrono::sys_days{
        std::chrono::floor<std::chrono::days>(util::now_local().time_since_epoch())}};
}

std::string date_text(std::chrono::year_month_day day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

// A date written as YYYY-MM-DD, and nothing else.
std::optional<std::chrono::year_month_day> parse_date(const Json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return std::nullopt;
    }
    // from_chars stops quietly at the first non-digit, so the end check is what refuses "1-" as a
    // month. The unsigned type refuses a minus sign.
    const auto number = [&text](std::size_t from, std::size_t length) -> std::optional<unsigned> {
        unsigned result = 0;
        const char* begin = text.data() + from;
        const auto [end, error] = std::from_chars(begin, begin + length, result);
        if (error != std::errc{} || end != begin + length) {
            return std::nullopt;
        }
        return result;
    };
    const auto year = number(0, 4);
    const auto month = number(5, 2);
    const auto day = number(8, 2);
    if (!year || !month || !day) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*year)},
                                           std::chrono::month{*month}, std::chrono::day{*day}};
    // Digits in the right places can still name no real day: 2024-02-30 is refused here.
    return date.ok() ? std::optional(date) : std::nullopt;
}

std::string text_member(const Json& state, const char* key) {
    const auto found = state.find(key);
    return found != state.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A missing, unreadable or malformed file gives an empty object. Its last_check then matches no
// date, so check_update asks online.
Json read_state(const fs::path& path) {
    const auto bytes = util::read_file(path);
    if (!bytes) {
        return Json::object();
    }
    auto parsed = util::parse_json(*bytes);
    if (!parsed || !parsed.value().is_object()) {
        return Json::object();
    }
    return std::move(parsed.value());
}

// Fetches and evaluates the update document into `state`; false on any
// failure, with `state` as far as it got.
bool check_online(std::string_view current_version, Json& state, const std::string& today,
                  const UpdateOpener& opener, const std::string& url) {
    const auto body = opener(url, "Planwarte/" + std::string(current_version),
                             std::chrono::duration_cast<std::chrono::milliseconds>(REQUEST_TIMEOUT));
    if (!body) {
        return false;
    }
    const auto document = util::parse_json(*body);
    if (!document || !document.value().is_object()) {
        return false;
    }
    const auto version_member = document.value().find("version");
    std::string published;
    // A missing or null version leaves the text empty. That parses to no numbers, is never newer,
    // and so clears a remembered version below.
    if (version_member != document.value().end() && !version_member->is_null()) {
        published = version_member->is_string() ? version_member->get<std::string>()
                                                : util::value_text(*version_member);
    }
    if (is_newer(published, current_version)) {
        // Compared before the entry is overwritten: the same version seen again keeps its first
        // day and the period runs on. If 1.2 was first seen on 1 May and 1.3 appears on 10 May,
        // counting starts again from 10 May.
        if (text_member(state, "newer_version") != published) {
            state["newer_detected"] = today;
        }
        state["newer_version"] = published;
    } else {
        state.erase("newer_version");
        state.erase("newer_detected");
    }
    // Reached only after a document was evaluated. A failed request leaves the old date, so the
    // next call on the same day tries again.
    state["last_check"] = today;
    return true;
}

std::once_flag curl_started;

// libcurl calls this for each piece of the body; target is the string set as CURLOPT_WRITEDATA.
// Returning any count other than the one received aborts the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
    auto& body = *static_cast<std::string*>(target);
    const std::size_t bytes = size * count;
    if (body.size() + bytes > MAX_BODY_BYTES) {
        return 0;  // ends the transfer with an error
    }
    body.append(data, bytes);
    return bytes;
}

}  // namespace

std::string version_url() {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy. A
    // variable set to nothing counts as unset.
    const char* value = std::getenv(std::string(VERSION_URL_VARIABLE).c_str());
    return value != nullptr && *value != '\0' ? std::string(value) : std::string(DEFAULT_VERSION_URL);
}

// "1.10.2" gives {1, 10, 2}. One bad part discards the whole result: "1..2", "1.2." and "1.2-rc"
// all give an empty sequence, as does a number too large for 64 bits.
std::vector<std::uint64_t> version_tuple(std::string_view text) {
    std::vector<std::uint64_t> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t dot = text.find('.', from);
        const std::string_view part =
            text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
        std::uint64_t number = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
        if (part.empty() || error != std::errc{} || end != part.data() + part.size()) {
            return {};
        }
        parts.push_back(number);
        if (dot == std::string_view::npos) {
            return parts;
        }
        from = dot + 1;
    }
}

// Parts compare as numbers, so 1.10 is newer than 1.9, and 1.2.0 is newer than 1.2. If current
// does not parse, every candidate that does is newer.
bool is_newer(std::string_view candidate, std::string_view current) {
    // Lexicographic order of the sequences: a shorter one that begins the
    // other is older, and the empty sequence is older than every other.
    return version_tuple(current) < version_tuple(candidate);
}

UpdateStatus check_update(std::string_view current_version, const fs::path& state_path,
                          std::optional<std::chrono::year_month_day> today_given,
                          const UpdateOpener& opener_given, const std::string& url) {
    const std::chrono::year_month_day today = today_given ? *today_given : local_today();
    const std::string today_text = date_text(today);
    const UpdateOpener opener = opener_given ? opener_given : UpdateOpener(http_get);
    UpdateStatus status;

    Json state = read_state(state_path);
    if (text_member(state, "last_check") != today_text) {
        // The check works on a copy, so after a failure the answer below still rests on the state
        // as it was read.
        Json changed = state;
        if (check_online(current_version, changed, today_text, opener, url)) {
            status.checked_online = true;
            state = std::move(changed);
            // A state that cannot be written is tried again at the next start.
            (void)util::write_file_atomic(state_path, util::to_json_file_text(state),
                                          util::TempName::ReplaceExtension);
        }
    }

    const std::string newer = text_member(state, "newer_version");
    const auto detected_member = state.find("newer_detected");
    const bool detected_present = detected_member != state.end() && !detected_member->is_null() &&
                                  !(detected_member->is_string() && detected_member->get_ref<const std::string&>().empty());
    // The stored version is compared with the running one again because the state may predate an
    // installation: with 1.3 stored and 1.3 now running, nothing is reported even if no new check
    // took place.
    if (newer.empty() || !detected_present || !is_newer(newer, current_version)) {
        return status;
    }
    // Set before the date is parsed: a detection day that is present but unreadable still reports
    // the version, only without a countdown and without blocking.
    status.newer_version = newer;
    const auto detected = parse_date(*detected_member);
    if (!detected) {
        return status;
    }
    // With 90 days allowed, 30 elapsed leave 60, and 90 elapsed leave 0 and block. After 100 the
    // remainder is -10, shown as 0 and still blocked. A detection day 5 days ahead would give 95
    // and is capped at 90.
    const auto elapsed = (std::chrono::sys_days{today} - std::chrono::sys_days{*detected}).count();
    // A date in the future (a clock set back) does not lengthen the period.
    const long long remaining =
        std::min<long long>(MANDATORY_AFTER_DAYS, MANDATORY_AFTER_DAYS - static_cast<long long>(elapsed));
    status.days_remaining = std::max<long long>(0, remaining);
    status.blocked = remaining <= 0;
    return status;
}

util::Result<std::string> http_get(const std::string& url, const std::string& user_agent,
                                   std::chrono::milliseconds timeout) {
    // libcurl's global setup must run once before handles are used; call_once keeps that true when
    // several threads make their first request together.
    std::call_once(curl_started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return util::Error{"HTTP-Abruf konnte nicht vorbereitet werden."};
    }
    std::string body;
    char message[CURL_ERROR_SIZE] = {};
    // Redirects stay on the address's own scheme: an https address never
    // continues over plain http.
    const std::string scheme = url.substr(0, url.find(':'));
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, scheme.c_str());
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, scheme.c_str());
    // Keeps libcurl from using signals for time-outs, which would be unsuitable in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    // Without this an error page sent with status 404 would count as success and be returned as
    // the body.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    const CURLcode result = curl_easy_perform(curl);
    // Cleaned up ahead of the result check so that both returns release the handle. body and
    // message are locals and stay readable.
    curl_easy_cleanup(curl);
    if (result != CURLE_OK) {
        return util::Error{std::string("HTTP-Abruf gescheitert: ") +
                           (message[0] != '\0' ? message : curl_easy_strerror(result))};
    }
    return body;
}

}  // namespace planwarte::update
