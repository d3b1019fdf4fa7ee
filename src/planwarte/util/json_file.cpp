/*
 * Reads JSON files into a document plus a condition that tells missing, whole, damaged and
 * unopenable files apart. read_json_file settles whether there is a file and fetches its bytes;
 * read_json_bytes then judges them, UTF-8 first and the parse second. One number too large for a
 * double makes the parser give up on the whole text, so parse_json_keeping_document has such
 * numbers rewritten as null and parses once more. The count of replaced numbers travels back to
 * read_json_bytes, where anything above zero leaves the condition at Damaged although a document
 * exists.
 */
#include "planwarte/util/json_file.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "planwarte/util/files.hpp"
#include "planwarte/util/text_decoding.hpp"

namespace planwarte::util {

namespace fs = std::filesystem;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_character(char c) {
    return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether a number token that from_chars called out of range is too large
// (rather than too small, which reads as zero): the count of places before
// the decimal point, exponent included, is positive.
bool is_too_large(std::string_view token) {
    // The sign plays no part in the magnitude. For "1e400" the whole part has one place and the
    // exponent adds 400, so 401 > 0 means too large; "1e-400" gives 1 - 400 = -399, which means
    // too small.
    if (!token.empty() && token.front() == '-') {
        token.remove_prefix(1);
    }
    const auto exponent_at = token.find_first_of("eE");
    long long exponent = 0;
    if (exponent_at != std::string_view::npos) {
        std::string_view digits = token.substr(exponent_at + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
            digits.remove_prefix(1);
        }
        // The cap also protects the arithmetic: the product stays within ten billion however many
        // digits follow.
        for (const char c : digits) {
            // Saturates: anything this large over- or underflows anyway.
            exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        }
        exponent = negative ? -exponent : exponent;
        token = token.substr(0, exponent_at);
    }
    const auto point = token.find('.');
    const std::string_view whole = token.substr(0, point);
    const auto first_whole = whole.find_first_not_of('0');
    if (first_whole != std::string_view::npos) {
        return static_cast<long long>(whole.size() - first_whole) + exponent > 0;
    }
    // The whole part is only zeros here, so the zeros right after the point count against the
    // exponent: "0.001e400" gives 400 - 2 = 398, still too large.
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : token.substr(point + 1);
    const auto first_fraction = fraction.find_first_not_of('0');
    const auto zeros = first_fraction == std::string_view::npos ? fraction.size() : first_fraction;
    return exponent - static_cast<long long>(zeros) > 0;
}

// "Zeile 3, Spalte 7" for a byte offset into the text, counted from 1.
std::string position_text(std::string_view text, std::size_t byte) {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < text.size() && i + 1 < byte; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // UTF-8 continuation bytes are passed over, so an "ä" moves the column by one, not
            // two.
            ++column;
        }
    }
    return "Zeile " + std::to_string(line) + ", Spalte " + std::to_string(column);
}

}  // namespace

bool number_text_overflows(std::string_view token) {
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    (void)end;
    // from_chars reports the same error for too large and too small, so the second test has to
    // tell them apart.
    return error == std::errc::result_out_of_range && is_too_large(token);
}

std::string replace_overflowing_numbers(std::string_view text, std::size_t& lost_numbers) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (in_string) {
            // An escape is copied as a pair, so that the quote in \" is not taken for the end of
            // the string.
            if (c == '\\' && i + 1 < text.size()) {
                out.append(text, i, 2);
                i += 2;
                continue;
            }
            in_string = c != '"';
            out += c;
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '-' || is_digit(c)) {
            std::size_t end = i + 1;
            while (end < text.size() && is_number_character(text[end])) {
                ++end;
            }
            const std::string_view token = text.substr(i, end - i);
            if (number_text_overflows(token)) {
                out += "null";
                // Only ever added to, never reset here: the caller must start the counter at zero.
                ++lost_numbers;
            } else {
                out += token;
            }
            i = end;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

Result<Json> parse_json_keeping_document(std::string_view text, std::size_t& lost_numbers) {
    std::string cleaned;
    std::string_view parsed = text;
    for (int attempt = 0;; ++attempt) {
        // The handlers for the specific errors must stand before the one for Json::exception,
        // their common base, which would otherwise catch them first.
        try {
            return Json::parse(parsed);
        } catch (const Json::out_of_range& error) {
            // 406: a number beyond the range of a double. Only the first
            // attempt can meet one; the cleaned text holds none.
            if (attempt > 0 || error.id != 406) {
                return Error{"kein gültiges JSON", 0};
            }
            cleaned = replace_overflowing_numbers(text, lost_numbers);
            // `parsed` is only a view, so `cleaned` is declared outside the loop to outlive the
            // second attempt.
            parsed = cleaned;
        } catch (const Json::parse_error& error) {
            return Error{"kein gültiges JSON (" + position_text(parsed, error.byte) + ")", 0};
        } catch (const Json::exception&) {
            return Error{"kein gültiges JSON", 0};
        }
    }
}

std::string lost_numbers_text(std::size_t lost_numbers) {
    return std::to_string(lost_numbers) + (lost_numbers == 1
                                               ? " Zahl außerhalb des Wertebereichs"
                                               : " Zahlen außerhalb des Wertebereichs");
}

JsonFileReading read_json_file(const fs::path& path) {
    JsonFileReading reading;
    std::error_code error;
    // The error_code overload does not throw. Other failures than "not found" fall through to
    // read_file, whose error then makes the file Unopenable.
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        return reading;
    }
    auto bytes = read_file(path);
    if (!bytes) {
        reading.condition = FileCondition::Unopenable;
        reading.problem = bytes.error().message;
        return reading;
    }
    return read_json_bytes(*bytes);
}

JsonFileReading read_json_bytes(std::string_view bytes) {
    JsonFileReading reading;
    // Set first so that each early return reports Damaged; an empty file ends there too, because
    // empty text is not JSON.
    reading.condition = FileCondition::Damaged;
    if (!is_valid_utf8(bytes)) {
        reading.problem = "kein gültiger UTF-8-Text";
        return reading;
    }
    std::size_t lost_numbers = 0;
    auto parsed = parse_json_keeping_document(bytes, lost_numbers);
    if (!parsed) {
        reading.problem = parsed.error().message;
        return reading;
    }
    // Stored before the count is looked at, so a file that lost only numbers still hands over its
    // document.
    reading.document = std::move(parsed).value();
    if (lost_numbers > 0) {
        reading.problem = lost_numbers_text(lost_numbers);
        return reading;
    }
    reading.condition = FileCondition::Whole;
    return reading;
}

}  // namespace planwarte::util
