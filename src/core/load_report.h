#pragma once
// What a load names, bounded by what a reader can take in: each kind of line
// (the node records of a tab, its wires, its comments, the variables) is told
// in full up to MAX_LINES_PER_KIND lines, and the rest of that kind is
// counted in one line after all of them. A file of a million damaged
// records costs a report of a few hundred lines, not one line per record.
// A line about a record of a tab is a typed entry (load_entry.h), worded as
// it is told; the others (the variables, the tab records) are text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/load_entry.h"

namespace quorvel {

class LoadReport {
 public:
  static constexpr size_t MAX_LINES_PER_KIND = 100;

  // Tells `line`, or only counts it once its kind has had its lines; false
  // then (a caller prints only what is told).
  bool add(const std::string& kind, std::string line) {
    for (auto& [name, told, counted] : kinds_)
      if (name == kind) {
        if (told >= MAX_LINES_PER_KIND) {
          ++counted;
          return false;
        }
        ++told;
        lines_.push_back(std::move(line));
        return true;
      }
    kinds_.push_back({kind, 1, 0});
    lines_.push_back(std::move(line));
    return true;
  }
  // Whether a line of `kind` would only be counted now; count() counts one
  // without its text (a caller that builds none for it).
  bool full(const std::string& kind) const {
    for (const auto& entry : kinds_)
      if (entry.name == kind) return entry.told >= MAX_LINES_PER_KIND;
    return false;
  }
  void count(const std::string& kind) { add(kind, std::string()); }
  // A typed entry about a record of a tab: its record is noted, and it is
  // told worded, bounded among the lines of its tab's list.
  bool add(LoadEntry entry) {
    note_record(entry.where.list, entry.where.record);
    if (!add(records_of_tab(entry.where.list, entry.where.tab), worded(entry))) return false;
    entries_.push_back(std::move(entry));
    return true;
  }
  // The typed entries told, in the order they were.
  std::vector<LoadEntry> entries() const { return entries_; }
  // The records the lines are about, told or only counted, by their list
  // ('n'ode, 'c'onnection, 'm' comment, 'v'ariable) and number from 1: a
  // pass that names what a load changed passes over those.
  void note_record(char list, size_t number) { records_.insert(record_key(list, number)); }
  bool names_record(char list, size_t number) const { return records_.count(record_key(list, number)) > 0; }
  // The lines told, then one per kind that had more: "... and 42 more lines
  // about <kind>, each like one of those above".
  std::vector<std::string> lines() const {
    std::vector<std::string> all = lines_;
    for (const auto& [name, told, counted] : kinds_)
      if (counted)
        all.push_back("... and " + std::to_string(counted) + " more lines about " + name +
                      ", each like one of those above");
    return all;
  }
  bool empty() const { return lines_.empty(); }
  void clear() {
    lines_.clear();
    entries_.clear();
    kinds_.clear();
    records_.clear();
  }

 private:
  struct Kind {
    std::string name;
    size_t told = 0;
    size_t counted = 0;
  };
  static std::uint64_t record_key(char list, size_t number) {
    return (std::uint64_t(static_cast<unsigned char>(list)) << 56) | (std::uint64_t(number) & ((1ULL << 56) - 1));
  }
  std::vector<std::string> lines_;
  std::vector<LoadEntry> entries_;
  std::vector<Kind> kinds_;
  std::unordered_set<std::uint64_t> records_;
};

}  // namespace quorvel
