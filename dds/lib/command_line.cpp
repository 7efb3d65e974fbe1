/*
 * Turns argument lists into a map of option values and writes the matching usage, help and error
 * texts. parse walks the arguments once, resolves each name through find, checks whole numbers
 * with parse_int, and then fills in defaults and looks for required options that are absent. Bad
 * input leaves parse as a UsageError, which parse_or_report turns into printed text and an exit
 * status.
 */
#include "command_line.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <iostream>

namespace quorvel::dds {

// The whole text must be used up: " 42 " gives 42, while "12x", an empty text and 2147483648,
// which overflows a 32-bit int, give none.
std::optional<int> parse_int(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  // from_chars accepts a minus sign but no plus sign, so the plus is skipped here.
  if (begin < end && text[begin] == '+') ++begin;
  if (begin == end) return std::nullopt;
  int value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + begin, text.data() + end, value);
  if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
  return value;
}

namespace {

// `text` filled into lines of at most `width` characters, as argparse fills
// its epilog (words kept whole).
std::string wrapped(const std::string& text, std::size_t width) {
  std::string out, line, word;
  auto flush_word = [&] {
    if (word.empty()) return;
    // The 1 is the blank between the words: at width 78 a line of 75 takes a word of 2 but not one
    // of 3. A word longer than the width gets a line of its own.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    word.clear();
  };
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)))
      flush_word();
    else
      word += c;
  }
  // The text seldom ends in a blank, so the last word is still pending here.
  flush_word();
  return out + line;
}

}  // namespace

// The name must be in the map, or at() throws, and its text must be a whole number. parse checks
// that for values given to integer options, but a default is stored unchecked, so it has to be
// written correctly in the OptionSpec.
int CommandLine::Result::integer(const std::string& name) const { return *parse_int(values.at(name)); }

CommandLine::CommandLine(std::string program, std::string description, std::vector<OptionSpec> options,
                         std::string epilog)
    : program_(std::move(program)), description_(std::move(description)), options_(std::move(options)),
      epilog_(std::move(epilog)) {}

// An exact name wins at once, even if it is also the start of a longer one: "--width" is found
// although "--width-max" exists. Otherwise the text must begin exactly one name; several throw,
// and none gives nullptr.
const OptionSpec* CommandLine::find(const std::string& given) const {
  std::vector<const OptionSpec*> matches;
  for (const OptionSpec& o : options_) {
    if (o.name == given) return &o;
    if (o.name.rfind(given, 0) == 0) matches.push_back(&o);
  }
  if (matches.size() > 1) {
    std::string names;
    for (const OptionSpec* o : matches) names += (names.empty() ? "" : ", ") + o->name;
    throw UsageError("ambiguous option: " + given + " could match " + names);
  }
  return matches.empty() ? nullptr : matches.front();
}

CommandLine::Result CommandLine::parse(const std::vector<std::string>& arguments) const {
  Result result;
  std::vector<std::string> unrecognized;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    // Help ends the parse immediately, so later errors are not reported and the values may be
    // incomplete; callers test help first.
    if (arg == "-h" || arg == "--help") {
      result.help = true;
      return result;
    }
    if (arg.size() > 2 && std::string("--help").rfind(arg, 0) == 0) {
      // A prefix of --help is help unless another option shares it.
      std::string others;
      for (const OptionSpec& o : options_)
        if (o.name.rfind(arg, 0) == 0) others += ", " + o.name;
      if (others.empty()) {
        result.help = true;
        return result;
      }
      throw UsageError("ambiguous option: " + arg + " could match --help" + others);
    }
    if (arg.rfind("--", 0) != 0 || arg == "--") {
      unrecognized.push_back(arg);
      continue;
    }
    // Only the first "=" separates, so "--title=a=b" gives the value "a=b". Without one, substr
    // takes the whole argument as the name.
    const std::size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    const OptionSpec* option = find(name);
    if (!option) {
      unrecognized.push_back(arg);
      continue;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else {
      // A following option is no value (a negative number is one).
      const bool has_next = i + 1 < arguments.size() &&
                            (arguments[i + 1].empty() || arguments[i + 1][0] != '-' || parse_int(arguments[i + 1]));
      if (!has_next) throw UsageError("argument " + option->name + ": expected one argument");
      // Advancing i consumes the value, so the loop does not read it as an option.
      value = arguments[++i];
    }
    if (option->integer && !parse_int(value))
      throw UsageError("argument " + option->name + ": invalid int value: '" + value + "'");
    // Stored under the full name even when a prefix was typed; a repeated option keeps its last
    // value.
    result.values[option->name] = value;
  }
  if (!unrecognized.empty()) {
    std::string list;
    for (const std::string& u : unrecognized) list += (list.empty() ? "" : " ") + u;
    throw UsageError("unrecognized arguments: " + list);
  }
  // Absent required options are collected so that one error names them all.
  std::string missing;
  for (const OptionSpec& o : options_) {
    if (result.values.count(o.name)) continue;
    if (o.default_value)
      result.values[o.name] = *o.default_value;
    else
      missing += (missing.empty() ? "" : ", ") + o.name;
  }
  if (!missing.empty()) throw UsageError("the following arguments are required: " + missing);
  return result;
}

std::string CommandLine::usage() const {
  std::string text = "usage: " + program_ + " [-h]";
  for (const OptionSpec& o : options_) {
    const std::string item = o.name + " " + o.metavar;
    text += o.default_value ? " [" + item + "]" : " " + item;
  }
  return text + "\n";
}

std::string CommandLine::help() const {
  std::string text = usage() + "\n" + description_ + "\n\noptions:\n  -h, --help            show this help message and exit\n";
  for (const OptionSpec& o : options_) {
    std::string left = "  " + o.name + " " + o.metavar;
    // Help texts start in column 24: "  --width WIDTH" has 15 characters and gets 9 blanks. A left
    // part of 24 or more puts its help on the next line.
    if (left.size() < 24)
      left += std::string(24 - left.size(), ' ');
    else
      left += "\n" + std::string(24, ' ');
    std::string help = o.help;
    if (o.default_value && !o.default_value->empty()) help += " (default: " + *o.default_value + ")";
    text += left + help + "\n";
  }
  if (!epilog_.empty()) text += "\n" + wrapped(epilog_, 78) + "\n";
  return text;
}

// Skips argv[0], so argc must be at least 1. Help goes to standard output, errors to standard
// error.
std::optional<int> CommandLine::parse_or_report(int argc, char** argv, Result& result) const {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    result = parse(arguments);
  } catch (const UsageError& e) {
    std::cerr << usage() << program_ << ": error: " << e.what() << "\n";
    return 2;
  }
  if (result.help) {
    std::cout << help();
    return 0;
  }
  return std::nullopt;
}

}  // namespace quorvel::dds
