/*
 * Gives equal texts one stored string: empty ones take a common constant, others an entry in a
 * process-wide table.
 */
#include "foundation/shared_text.h"

#include "foundation/shared_table.h"

namespace quorvel {

namespace {
const std::shared_ptr<const std::string>& empty_text() {
  // Never freed, so SharedText objects with static storage can still use it during exit.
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
  static auto* known = new SharedTable<std::string, std::string>();
  text_ = known->get(text, [&] { return std::string(text); });
}

}  // namespace quorvel
