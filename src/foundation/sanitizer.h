#pragma once
// Strips file-system paths, the application's own dotted module names and
// traceback fragments from texts handed to agents, so they learn nothing of
// the installation's layout. Pure; the patterns are compiled once.

#include <nlohmann/json.hpp>
#include <string>

namespace quorvel {

using ordered_json = nlohmann::ordered_json;

// Applies the six replacements in order; every match becomes "<internal>".
// A text handed over (moved) is let go of before the work copies are made.
std::string sanitize_error(std::string msg);

// Sanitizes every string value, at any depth; keys and non-text values stay.
ordered_json sanitize_response(const ordered_json& data);

}  // namespace quorvel
