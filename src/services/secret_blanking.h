#pragma once
// Tokens and passwords blanked out of text the program collects from
// outside (a command's output, an error's text) before anything shows or
// stores it.

#include <string>

namespace quorvel {

// `text` with tokens and passwords blanked out ("***"): a bearer token, the
// credentials of an address (scheme://user:password@host) and the value of
// a token, password, secret, API key or authorization setting. One pass
// per kind, each in time linear in the text and in constant stack; a text
// blanked once is left as it is.
std::string blank_secrets(const std::string& text);

}  // namespace quorvel
