#pragma once

// Windows command lines taken apart into their arguments, as a program
// started with them sees its argv, and put together from them.

#include <string>
#include <string_view>
#include <vector>

namespace planwarte::util {

// The arguments of a whole command line, program first, split as the
// Windows C runtime does it:
//  - the program name ends at the first blank or tab outside quotes; its
//    quotes are removed and backslashes are plain characters;
//  - every further argument ends at a blank or tab outside quotes; a quote
//    starts or ends a quoted part and is removed, "" inside a quoted part is
//    one literal quote; 2n backslashes before a quote give n backslashes
//    (the quote then counts as one), 2n+1 give n backslashes and a literal
//    quote; backslashes before anything else stay as they are.
// Empty or blank text gives no arguments.
std::vector<std::string> split_command_line(std::string_view line);

// The same for an argument text without program name (the Arguments of a
// task action): every argument is read by the rules of further arguments.
std::vector<std::string> split_arguments(std::string_view arguments);

// The arguments joined with single blanks into one argument text that
// split_arguments (and CommandLineToArgvW) takes apart into exactly these
// arguments again: an empty argument or one with a blank or tab is quoted,
// backslashes before a quote (or before the closing quote) are doubled, and
// a quote gets a backslash. What ShellExecuteExW hands on as the started
// program's arguments after its name.
std::string windows_command_line(const std::vector<std::string>& arguments);

}  // namespace planwarte::util
