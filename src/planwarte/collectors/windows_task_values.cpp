/*
 * Turns the loosely typed JSON values of the collector scripts into texts, numbers and truth
 * values that the task and history code can use without checking types first. Result codes pass
 * through low_bits, which reduces numbers and decimal texts to one 32-bit pattern, and
 * format_result then looks that pattern up or prints it in hexadecimal. Member access goes through
 * member_or_null, so a missing member and an explicit null look the same to callers. Unusable
 * input yields an empty or zero value, false or its own text instead of an error.
 */
#include "planwarte/collectors/windows_task_values.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

#include "planwarte/collectors/windows_tasks.hpp"
#include "planwarte/util/text.hpp"

namespace planwarte::collectors {

namespace {

using util::Json;

// Keys are 32-bit patterns, so signed and unsigned spellings of a code meet in one entry:
// -2147216609 and 2147750687 are both 0x8004131F.
constexpr std::array<std::pair<std::uint32_t, const char*>, 8> RESULT_TEXTS = {{
    {0x00000000, "Erfolgreich"},
    {0x00041300, "Bereit"},
    {0x00041301, "Wird ausgeführt"},
    {0x00041302, "Deaktiviert"},
    {0x00041303, "Noch nicht ausgeführt"},
    {0x00041304, "Keine weiteren Läufe"},
    {0x00041306, "Beendet"},
    {0x8004131F, "Instanz läuft bereits"},
}};

// The low 32 bits of a decimal integer text of any length: sign, digits,
// blanks around allowed. Working modulo 2^32 from the start keeps texts
// beyond 64 bits exact, and a negative value comes out in two's complement
// as Windows writes HRESULTs.
std::optional<std::uint32_t> low_bits_of_text(std::string_view text) {
    text = util::trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Reached with nothing left for empty or blank text and for a sign alone.
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint32_t low = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        low = low * 10u + static_cast<std::uint32_t>(c - '0');
    }
    // Two's complement negation in unsigned arithmetic, which cannot overflow: "-1" gives low = 1
    // and returns 0xFFFFFFFF.
    return negative ? ~low + 1u : low;
}

std::optional<std::uint32_t> low_bits(const Json& code) {
    // Must precede the is_number_integer test, which also accepts unsigned values and would read
    // them as signed.
    if (code.is_number_unsigned()) {
        return static_cast<std::uint32_t>(code.get<std::uint64_t>());
    }
    if (code.is_number_integer()) {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(code.get<std::int64_t>()));
    }
    if (code.is_number_float()) {
        const double value = code.get<double>();
        // The limit lies below 2^63 (about 9.22e18), because converting a double outside the int64
        // range is undefined behaviour.
        if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e18) {
            return static_cast<std::uint32_t>(
                static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
        }
        return std::nullopt;
    }
    if (code.is_string()) {
        return low_bits_of_text(code.get_ref<const std::string&>());
    }
    return std::nullopt;
}

}  // namespace

std::string format_result(const Json& code) {
    if (code.is_null() || (code.is_string() && code.get_ref<const std::string&>().empty())) {
        return "Unbekannt";
    }
    const std::optional<std::uint32_t> low = low_bits(code);
    // Text that is no decimal integer, such as "0x1", is shown as it came.
    if (!low) {
        return text_of(code);
    }
    for (const auto& [known, text] : RESULT_TEXTS) {
        if (known == *low) {
            return text;
        }
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(*low));
    return std::string{"Fehler/Status "} + hex;
}

std::string text_of(const Json& value) {
    if (value.is_null()) {
        return {};
    }
    return value.is_string() ? value.get<std::string>() : util::value_text(value);
}

const Json& member_or_null(const Json& object, const char* key) {
    // Static because callers receive a reference; one to a local would dangle. A found member is
    // referenced inside `object`, which must therefore outlive the result.
    static const Json null_value;
    if (!object.is_object()) {
        return null_value;
    }
    const auto found = object.find(key);
    return found == object.end() ? null_value : *found;
}

std::string member_text(const Json& object, const char* key) {
    return text_of(member_or_null(object, key));
}

long long integer_or_zero(const Json& value) {
    if (value.is_number_integer()) {
        return value.get<long long>();
    }
    if (value.is_number_float() && std::isfinite(value.get<double>()) &&
        std::fabs(value.get<double>()) < 9.0e18) {
        return static_cast<long long>(value.get<double>());
    }
    if (!value.is_string()) {
        return 0;
    }
    std::string_view text = util::trim(value.get_ref<const std::string&>());
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    // Stays 0 when no digits follow. The check before each step caps the result at 10^18 + 9, so
    // neither the multiplication nor the negation can overflow.
    long long number = 0;
    for (const char c : text) {
        // Anything but digits, or more than fit, is no count of missed runs.
        if (c < '0' || c > '9' || number > 100'000'000'000'000'000LL) {
            return 0;
        }
        number = number * 10 + (c - '0');
    }
    return negative ? -number : number;
}

bool truth_text(const Json& value) {
    const std::string text = util::to_lower(util::trim(text_of(value)));
    return text == "true" || text == "1";
}

// Unlike truth_text, this tests texts only for emptiness, so "false" and "0" count as set. That
// suits fields holding a list of reasons, such as ReadErrors.
bool truthy(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0.0;
    }
    if (value.is_string()) {
        return !value.get_ref<const std::string&>().empty();
    }
    return (value.is_array() || value.is_object()) && !value.empty();
}

}  // namespace planwarte::collectors
