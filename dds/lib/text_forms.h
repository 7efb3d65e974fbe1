#pragma once
// The text forms the desktop programs show for values that came over the
// bus as JSON, written the way Python writes them (the graph side and the
// plug-ins are Python, so a value looks the same on both sides): the same
// under every locale, with a decimal point.

#include <string>

#include <nlohmann/json.hpp>

namespace quorvel::dds {

// repr() of a float: the shortest digits that read back as the same double,
// ".0" on whole numbers, exponent form below 1e-4 and from 1e16 ("1e-05",
// "1e+16"), "nan", "inf", "-inf".
std::string python_float_repr(double value);
// format(value, ".6g").
std::string python_general6(double value);
// format(value, ".<decimals>f").
std::string python_fixed(double value, int decimals);
// str() of the decoded value: texts unchanged, True/False, None, numbers as
// above, lists and objects in their repr form.
std::string python_str(const nlohmann::ordered_json& value);
// repr() of the decoded value (texts quoted).
std::string python_repr(const nlohmann::ordered_json& value);
// An integer with a comma between each group of three digits.
std::string grouped_thousands(long long value);

}  // namespace quorvel::dds
