#include "foundation/shared_text.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace quorvel {

namespace {
const std::shared_ptr<const std::string>& empty_text() {
  static const auto* empty = new std::shared_ptr<const std::string>(std::make_shared<const std::string>());
  return *empty;
}
}  // namespace

SharedText::SharedText() : text_(empty_text()) {}

SharedText::SharedText(std::string_view text) {
  if (text.empty()) {
    text_ = empty_text();
    return;
  }
  // Dead entries are swept once the table has doubled since the last sweep.
  static std::mutex guard;
  static auto* known = new std::map<std::string, std::weak_ptr<const std::string>, std::less<>>();
  static size_t swept_at = 64;
  const std::lock_guard<std::mutex> lock(guard);
  if (auto it = known->find(text); it != known->end()) {
    if (auto held = it->second.lock()) {
      text_ = std::move(held);
      return;
    }
    text_ = std::make_shared<const std::string>(text);
    it->second = text_;
    return;
  }
  text_ = std::make_shared<const std::string>(text);
  known->emplace(std::string(text), text_);
  if (known->size() > 2 * swept_at) {
    std::erase_if(*known, [](const auto& entry) { return entry.second.expired(); });
    swept_at = std::max<size_t>(64, known->size());
  }
}

}  // namespace quorvel
