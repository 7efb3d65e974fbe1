#include "core/field_logic.h"

#include "core/node_logic.h"

#include <utility>

namespace quorvel {
namespace {

const std::string& field_text(const ordered_json& def, const char* key) {
  auto it = def.find(key);
  if (it == def.end()) throw MissingKeyError(key, "Field definition");
  if (!it->is_string()) throw std::invalid_argument(std::string("Field definition key '") + key + "' must be a text");
  return it->get_ref<const std::string&>();
}

ordered_json per_type_default(const std::string& type) {
  if (type == "int") return 0;
  if (type == "float") return 0.0;
  if (type == "bool") return false;
  return "";
}

}  // namespace

const ordered_json& FieldLogic::field_def() const {
  if (owned_def_) return *owned_def_;
  if (auto node = parent_node())
    if (ordered_json* entry = node->definition_entry(this, "fields", index_hint_)) return *entry;
  owned_def_ = std::make_unique<ordered_json>(ordered_json::object());
  return *owned_def_;
}

ordered_json& FieldLogic::field_def() { return const_cast<ordered_json&>(std::as_const(*this).field_def()); }

void FieldLogic::detach_definition() {
  if (owned_def_) return;
  ordered_json copy = field_def();
  owned_def_ = std::make_unique<ordered_json>(std::move(copy));
}

FieldLogic::Ptr FieldLogic::create(const std::shared_ptr<NodeLogic>& parent_node, size_t index) {
  Ptr field(new FieldLogic());
  field->parent_node_ = parent_node;
  field->index_hint_ = index;
  const ordered_json& def = field->field_def();
  if (!def.is_object()) throw std::invalid_argument("A field definition must be a JSON object");
  field->name_ = field_text(def, "name");
  auto type = def.find("type");
  if (type == def.end()) throw MissingKeyError("type", "Field definition");
  if (type->is_object()) {
    field->type_config_ = *type;
    field->var_type_str_ = type->value("type", "");
  } else if (type->is_string()) {
    field->var_type_str_ = type->get<std::string>();
  } else {
    throw std::invalid_argument("Field definition key 'type' must be a text or an object");
  }
  auto given = def.find("default");
  field->default_value_ = given != def.end() ? *given : per_type_default(field->var_type_str_);
  field->display_name_ = field_text(def, "display_name");
  field->value_ = field->default_value_;
  return field;
}

}  // namespace quorvel
