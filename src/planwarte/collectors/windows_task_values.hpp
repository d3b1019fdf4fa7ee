#pragma once

// Reading the loosely typed values of the Windows collector scripts' JSON
// answers: PowerShell writes numbers as texts or numbers, truth values as
// booleans or texts, and leaves members out or sets them to null.

#include <string>

#include "planwarte/util/json_style.hpp"

namespace planwarte::collectors {

// The value as text: a text as it is, null as the empty text, any other
// value in its text form (util::value_text).
std::string text_of(const util::Json& value);

// The member's value; null when it is missing or `object` is no object.
const util::Json& member_or_null(const util::Json& object, const char* key);

// text_of the member; the empty text when it is missing.
std::string member_text(const util::Json& object, const char* key);

// An integer, or the text of a decimal integer, as a number; 0 for null,
// empty text and anything else.
long long integer_or_zero(const util::Json& value);

// The log state convention: true, or the texts "true" and "1" in any letter
// case with blanks around; everything else is false.
bool truth_text(const util::Json& value);

// Whether a flag is set: true, a non-zero number, a non-empty text, list or
// object; false for null, false, 0 and empty values.
bool truthy(const util::Json& value);

}  // namespace planwarte::collectors
