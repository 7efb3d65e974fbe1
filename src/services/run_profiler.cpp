#include "services/run_profiler.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "foundation/number_text.h"

namespace quorvel {
namespace {

thread_local RunProfiler* active_profiler = nullptr;
thread_local RunProfiler::Scope* current_scope = nullptr;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string format_time(double seconds) { return fixed_decimal(seconds, 3, 8); }

}  // namespace

void RunProfiler::start() {
  started_ = std::chrono::steady_clock::now();
  running_ = true;
  active_profiler = this;
}

void RunProfiler::stop() {
  if (!running_) return;
  total_seconds_ = seconds_since(started_);
  running_ = false;
  if (active_profiler == this) active_profiler = nullptr;
}

size_t RunProfiler::entry_for(const char* function, const char* file, int line) {
  const std::string key = std::string(file) + ":" + std::to_string(line) + "(" + function + ")";
  auto it = index_.find(key);
  if (it != index_.end()) return it->second;
  entries_.push_back({function, std::filesystem::path(file).filename().string(), line});
  index_[key] = entries_.size() - 1;
  return entries_.size() - 1;
}

RunProfiler::Scope::Scope(const char* function, const char* file, int line)
    : profiler_(active_profiler) {
  if (!profiler_) return;
  index_ = profiler_->entry_for(function, file, line);
  auto& entry = profiler_->entries_[index_];
  ++entry.calls;
  ++entry.active;
  parent_ = current_scope;
  current_scope = this;
  start_ = std::chrono::steady_clock::now();
}

RunProfiler::Scope::~Scope() {
  if (!profiler_) return;
  const double elapsed = seconds_since(start_);
  current_scope = parent_;
  // The profiler may have been stopped meanwhile; what was measured counts.
  auto& entry = profiler_->entries_[index_];
  entry.own += elapsed - child_seconds_;
  if (--entry.active == 0) entry.cumulative += elapsed;
  if (parent_ && parent_->profiler_ == profiler_) parent_->child_seconds_ += elapsed;
}

std::string RunProfiler::render(const std::string& sort_by) const {
  using Less = bool (*)(const Entry&, const Entry&);
  struct Key {
    const char* name;
    const char* description;
    Less less;
  };
  static const Key keys[] = {
      {"cumulative", "cumulative time", [](const Entry& a, const Entry& b) { return a.cumulative > b.cumulative; }},
      {"cumtime", "cumulative time", [](const Entry& a, const Entry& b) { return a.cumulative > b.cumulative; }},
      {"tottime", "internal time", [](const Entry& a, const Entry& b) { return a.own > b.own; }},
      {"time", "internal time", [](const Entry& a, const Entry& b) { return a.own > b.own; }},
      {"calls", "call count", [](const Entry& a, const Entry& b) { return a.calls > b.calls; }},
      {"ncalls", "call count", [](const Entry& a, const Entry& b) { return a.calls > b.calls; }},
      {"name", "function name", [](const Entry& a, const Entry& b) { return a.function < b.function; }},
      {"filename", "file name", [](const Entry& a, const Entry& b) { return a.file < b.file; }},
      {"file", "file name", [](const Entry& a, const Entry& b) { return a.file < b.file; }},
      {"line", "line number", [](const Entry& a, const Entry& b) { return a.line < b.line; }},
  };
  const Key* key = nullptr;
  for (const auto& k : keys)
    if (sort_by == k.name) key = &k;
  if (!key) throw std::invalid_argument("'" + sort_by + "'");

  std::vector<Entry> rows = entries_;
  std::stable_sort(rows.begin(), rows.end(), key->less);
  long calls = 0;
  for (const auto& r : rows) calls += r.calls;
  const double total = running_ ? seconds_since(started_) : total_seconds_;
  std::string out = "         " + std::to_string(calls) + " function calls in " +
                    fixed_decimal(total, 3) +
                    " seconds\n\n   Ordered by: " + key->description + "\n\n";
  out += "   ncalls  tottime  percall  cumtime  percall filename:lineno(function)\n";
  for (const auto& r : rows) {
    char count[32];
    std::snprintf(count, sizeof count, "%9ld", r.calls);
    out += count;
    out += " " + format_time(r.own) + " " + format_time(r.calls ? r.own / r.calls : 0) + " " +
           format_time(r.cumulative) + " " + format_time(r.calls ? r.cumulative / r.calls : 0) +
           " " + r.file + ":" + std::to_string(r.line) + "(" + r.function + ")\n";
  }
  return out;
}

}  // namespace quorvel
