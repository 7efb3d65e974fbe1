#pragma once
// What a load names, bounded by what a reader can take in: each kind of line
// (the node records of a tab, its wires, its comments, the variables, the
// tab records) is told in full up to MAX_LINES_PER_KIND lines, and the rest
// of that kind is counted in one line after all of them. A file of a million
// damaged records costs a report of a few hundred lines, not one line per
// record. Each line is a typed entry (load_entry.h), worded as it is told.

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

  // Tells `entry` (its record noted), or only counts it once its kind (its
  // list, in its tab) has had its lines; false then (a caller prints only
  // what is told).
  bool add(LoadEntry entry) {
    if (entry.where.record > 0) note_record(entry.where.list, entry.where.record);
    Kind& kind = kind_of(entry.where);
    if (kind.told >= MAX_LINES_PER_KIND) {
      ++kind.counted;
      return false;
    }
    ++kind.told;
    entries_.push_back(std::move(entry));
    return true;
  }
  // Whether an entry at `where` would only be counted now; count() counts
  // one without its entry (a caller that builds none for it).
  bool full(const LoadPlace& where) const {
    for (const auto& kind : kinds_)
      if (kind.list == where.list && kind.tab == tab_of(where)) return kind.told >= MAX_LINES_PER_KIND;
    return false;
  }
  void count(const LoadPlace& where) { ++kind_of(where).counted; }
  // The entries told, in the order they were, then one more_lines entry per
  // kind that had more: the entries of lines(), one for one.
  std::vector<LoadEntry> entries() const {
    std::vector<LoadEntry> all = entries_;
    for (const auto& kind : kinds_)
      if (kind.counted) {
        LoadEntry more{LoadEntryKind::more_lines, LoadPlace{}, std::to_string(kind.counted)};
        more.where.list = kind.list;
        more.where.tab = kind.tab;
        all.push_back(std::move(more));
      }
    return all;
  }
  // The records the lines are about, told or only counted, by their list
  // ('n'ode, 'c'onnection, 'm' comment, 'v'ariable) and number from 1: a
  // pass that names what a load changed passes over those.
  void note_record(char list, size_t number) { records_.insert(record_key(list, number)); }
  bool names_record(char list, size_t number) const { return records_.count(record_key(list, number)) > 0; }
  // The lines told, then one per kind that had more: "... and 42 more lines
  // about <kind>, each like one of those above".
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    for (const auto& entry : entries()) all.push_back(worded(entry));
    return all;
  }
  bool empty() const { return entries_.empty(); }
  void clear() {
    entries_.clear();
    kinds_.clear();
    records_.clear();
  }

 private:
  // The lines of one list (of one tab, for a tab's own lists).
  struct Kind {
    char list;
    std::string tab;
    size_t told = 0;
    size_t counted = 0;
  };
  static const std::string& tab_of(const LoadPlace& where) {
    const bool of_a_tab = where.list == 'n' || where.list == 'c' || where.list == 'm';
    return of_a_tab ? where.tab : NO_TAB;
  }
  Kind& kind_of(const LoadPlace& where) {
    const std::string& tab = tab_of(where);
    for (auto& kind : kinds_)
      if (kind.list == where.list && kind.tab == tab) return kind;
    kinds_.push_back({where.list, tab, 0, 0});
    return kinds_.back();
  }
  static std::uint64_t record_key(char list, size_t number) {
    return (std::uint64_t(static_cast<unsigned char>(list)) << 56) | (std::uint64_t(number) & ((1ULL << 56) - 1));
  }
  static inline const std::string NO_TAB;
  std::vector<LoadEntry> entries_;
  std::vector<Kind> kinds_;
  std::unordered_set<std::uint64_t> records_;
};

}  // namespace quorvel
