#pragma once
// Values many objects hold alike, one copy of each: a value is found by its
// key while any holder keeps it, and goes with its last holder. Entries whose
// value went are swept once the table has doubled since the last sweep.

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace quorvel {

template <typename Key, typename Value>
class SharedTable {
 public:
  // The value held under `key`, or `make()` kept under it.
  template <typename Find, typename Make>
  std::shared_ptr<const Value> get(const Find& key, Make make) {
    const std::lock_guard<std::mutex> lock(guard_);
    auto it = known_.find(key);
    if (it != known_.end())
      if (auto held = it->second.lock()) return held;
    auto made = std::make_shared<const Value>(make());
    if (it != known_.end()) {
      it->second = made;
      return made;
    }
    known_.emplace(Key(key), made);
    if (known_.size() > 2 * swept_at_) {
      std::erase_if(known_, [](const auto& entry) { return entry.second.expired(); });
      swept_at_ = std::max<size_t>(64, known_.size());
    }
    return made;
  }

 private:
  std::mutex guard_;
  std::map<Key, std::weak_ptr<const Value>, std::less<>> known_;
  size_t swept_at_ = 64;
};

}  // namespace quorvel
