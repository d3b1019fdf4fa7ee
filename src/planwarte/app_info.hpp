/*
 * Gives the program's name, version and contact details as compile-time constants; `inline` makes
 * all including sources share one definition.
 */
#pragma once

#include <string_view>

namespace planwarte {

inline constexpr std::string_view APP_NAME = "Planwarte";
inline constexpr std::string_view APP_VERSION = "1.9.8";
inline constexpr std::string_view APP_URL = "https://planwarte.nordkaiwerk.de";
inline constexpr std::string_view APP_EMAIL = "kontakt@nordkaiwerk.de";

}  // namespace planwarte
