#pragma once
// Graph recipes: a recipe turns a short configuration into a whole build
// description for the graph interface's build_graph (nodes, connections,
// parameters). It only computes; it never touches the editor or the node
// catalogue. Recipes are registered by name in one process-wide registry,
// which holds the built-in "arduino_dashboard" from its first use on.

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::ai {

class BaseRecipe {
 public:
  virtual ~BaseRecipe() = default;
  // The recipe's name (its registry key), a one-sentence description, and
  // the plug-in packages whose node types its description uses.
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  virtual std::vector<std::string> required_plugins() const = 0;
  // The build description for `config`. A configuration the recipe
  // cannot use throws std::invalid_argument; no partial description is
  // ever returned. `config` is never changed.
  virtual nlohmann::ordered_json generate_spec(const nlohmann::ordered_json& config) const = 0;
};

using RecipeMaker = std::function<std::unique_ptr<BaseRecipe>()>;

// Registers `Recipe` under its name (a recipe of a name already taken
// replaces the earlier one, which keeps its place in the order).
void register_recipe(const std::string& name, const std::string& description, RecipeMaker make);
template <class Recipe>
void register_recipe() {
  const Recipe prototype;
  register_recipe(prototype.name(), prototype.description(), [] { return std::make_unique<Recipe>(); });
}

// A new instance of the recipe registered under `name` (exact match), or
// null when there is none.
std::unique_ptr<BaseRecipe> get_recipe(const std::string& name);
// Every registered name with its description, in registration order.
std::vector<std::pair<std::string, std::string>> list_recipes();

}  // namespace quorvel::ai
