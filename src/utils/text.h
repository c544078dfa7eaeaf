// Texts from files and callers shown inside messages.
#pragma once

#include <string>
#include <string_view>

namespace borvane {

// `s` as a message can show it whole: a backslash, control characters (NUL
// among them, which would otherwise end the message early) and bytes that
// are not part of valid UTF-8 become escapes (\\, \n, \t, \r, \xNN); every
// other character is kept as it is.  The result is valid UTF-8.
std::string escaped_text(std::string_view s);

}  // namespace borvane
