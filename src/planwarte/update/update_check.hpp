#pragma once

// Whether a newer version of the program is published. At every start of
// the desktop window the program asks the product's web site at most once
// per calendar day, remembers a newer version and the day it first saw it in
// a small state file, and counts a grace period from that day. The check
// never fails: every problem ends in a status without a newer version or
// with the state as last stored.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planwarte/util/result.hpp"

namespace planwarte::update {

// Days from the first sighting of a newer version until it is required.
inline constexpr int MANDATORY_AFTER_DAYS = 90;
// The update document's address unless PLANWARTE_VERSION_URL names another.
inline constexpr std::string_view DEFAULT_VERSION_URL =
    "https://planwarte.nordkaiwerk.de/versions.json";
inline constexpr std::string_view VERSION_URL_VARIABLE = "PLANWARTE_VERSION_URL";
// The state file in the default data folder.
inline constexpr std::string_view STATE_FILE_NAME = "update-status.json";
// How long the request may take.
inline constexpr std::chrono::seconds REQUEST_TIMEOUT{8};

struct UpdateStatus {
    std::string newer_version;               // empty: none known
    std::optional<long long> days_remaining;  // empty: the period cannot be counted
    bool blocked = false;                    // the grace period has run out
    bool checked_online = false;             // fetched and evaluated in this call
};

// Fetches `url` and gives the body, or an error for any failure (no
// connection, time-out, an HTTP status of 400 or above).
using UpdateOpener = std::function<util::Result<std::string>(
    const std::string& url, const std::string& user_agent, std::chrono::milliseconds timeout)>;

// The update document's address: PLANWARTE_VERSION_URL when set, else the default.
std::string version_url();

// The version as its dot-separated whole numbers; empty when any part is
// not a whole decimal number.
std::vector<std::uint64_t> version_tuple(std::string_view text);

// Whether `candidate` is a later version than `current`: compared part by
// part, a shorter sequence that begins the other is older, and a version
// that does not parse is never newer.
bool is_newer(std::string_view candidate, std::string_view current);

// The check. `today` replaces the local calendar date, `opener` the HTTP
// client (http_get), `url` the address.
UpdateStatus check_update(std::string_view current_version, const std::filesystem::path& state_path,
                          std::optional<std::chrono::year_month_day> today = std::nullopt,
                          const UpdateOpener& opener = {}, const std::string& url = version_url());

// GET through libcurl: the User-Agent header as given, redirects followed
// only to the address's own scheme, certificates checked, at most 1 MiB of
// body.
util::Result<std::string> http_get(const std::string& url, const std::string& user_agent,
                                   std::chrono::milliseconds timeout);

}  // namespace planwarte::update
