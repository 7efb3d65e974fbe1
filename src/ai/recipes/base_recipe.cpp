/*
 * Keeps recipes as name, description and factory in one list guarded by a mutex. Registration
 * replaces or appends an entry, lookup builds a fresh recipe from the stored factory, and listing
 * copies the names out.
 */
#include "ai/recipes/base_recipe.h"

#include <mutex>

#include "ai/recipes/arduino_dashboard.h"

namespace quorvel::ai {
namespace {

struct Entry {
  std::string name;
  std::string description;
  RecipeMaker make;
};

struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
};

// The caller must hold the registry's mutex, except while the registry is still being built.
void put(Registry& registry, Entry entry) {
  for (auto& existing : registry.entries) {
    if (existing.name == entry.name) {
      existing = std::move(entry);
      return;
    }
  }
  registry.entries.push_back(std::move(entry));
}

// The registry, with the built-in recipes from its first use on.
Registry& registry() {
  // Initialisation of a local static is thread-safe. The object is never deleted, so it stays
  // usable while other statics are destroyed at exit.
  static Registry* instance = [] {
    auto* made = new Registry;
    const ArduinoDashboardRecipe dashboard;
    put(*made, {dashboard.name(), dashboard.description(), [] { return std::make_unique<ArduinoDashboardRecipe>(); }});
    return made;
  }();
  return *instance;
}

}  // namespace

void register_recipe(const std::string& name, const std::string& description, RecipeMaker make) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  put(r, {name, description, std::move(make)});
}

std::unique_ptr<BaseRecipe> get_recipe(const std::string& name) {
  // The factory is copied under the lock and called after its release, so a factory that itself
  // uses the registry does not deadlock.
  RecipeMaker make;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& entry : r.entries)
      if (entry.name == name) make = entry.make;
  }
  return make ? make() : nullptr;
}

std::vector<std::pair<std::string, std::string>> list_recipes() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : r.entries) out.emplace_back(entry.name, entry.description);
  return out;
}

}  // namespace quorvel::ai
