#include "core/field_logic.h"

#include "core/node_logic.h"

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

FieldLogic::Ptr FieldLogic::create(const std::shared_ptr<NodeLogic>& parent_node, ordered_json* field_def) {
  if (!field_def || !field_def->is_object()) throw std::invalid_argument("A field definition must be a JSON object");
  Ptr field(new FieldLogic());
  field->parent_node_ = parent_node;
  field->def_ = field_def;
  const ordered_json& def = *field_def;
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
