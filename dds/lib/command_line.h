#pragma once
// The command lines of the bus's desktop programs (the dock window and the
// domain monitor): options only, each with its value as the next argument
// or after "=", an unambiguous prefix of a name standing for the name, and
// "-h" / "--help". Errors and usage read as Python's argparse writes them,
// since the programs' starters are Python.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::dds {

struct OptionSpec {
  std::string name;           // "--width"
  std::string metavar;        // "WIDTH"
  bool integer = false;       // the value must be a whole number
  std::optional<std::string> default_value;  // none: the option is required
  std::string help;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CommandLine {
 public:
  // `epilog`, when given, follows the option list in the help, as argparse
  // prints its epilog (a blank line before it).
  CommandLine(std::string program, std::string description, std::vector<OptionSpec> options,
              std::string epilog = {});

  struct Result {
    bool help = false;                          // -h / --help was given
    std::map<std::string, std::string> values;  // by option name, defaults filled in
    std::string text(const std::string& name) const { return values.at(name); }
    int integer(const std::string& name) const;
  };

  // Throws UsageError with argparse's wording for a bad command line.
  Result parse(const std::vector<std::string>& arguments) const;
  std::string usage() const;  // "usage: prog [-h] [--title TITLE] ..."
  std::string help() const;   // usage, description and the option list

  // Parses argv; prints the help (status 0) or the usage and error (status
  // 2) and returns that status, or returns none with `result` filled.
  std::optional<int> parse_or_report(int argc, char** argv, Result& result) const;

 private:
  const OptionSpec* find(const std::string& given) const;
  std::string program_;
  std::string description_;
  std::vector<OptionSpec> options_;
  std::string epilog_;
};

// A whole decimal number (optional sign, surrounding blanks); none otherwise.
std::optional<int> parse_int(const std::string& text);

}  // namespace quorvel::dds
