/*
 * Turns two JSON records into typed wire settings and keeps one instance for the run. The
 * constructor copies out what it can use and leaves the rest unset without complaint; an absence
 * surfaces later, when a require_ method throws. The free functions at the end share a single
 * holder, filled on first use and replaced or emptied on request.
 */
#include "ui/graph/wire_settings.h"


#include "foundation/data_manager.h"

namespace quorvel::ui {

namespace {

// Accepts integers and floating-point numbers alike, so 2 reads as 2.0, while the string "2", a
// boolean or a null counts as missing.
std::optional<double> number_at(const ordered_json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Hands out the holder itself, not the settings, so that callers can fill, replace or empty it.
std::unique_ptr<WireSettings>& current() {
  static std::unique_ptr<WireSettings> settings;
  return settings;
}

}  // namespace

WireSettings::WireSettings(const ordered_json& connection, const ordered_json& types) {
  if (connection.is_object()) {
    if (auto it = connection.find("style"); it != connection.end() && it->is_string()) {
      const auto& name = it->get_ref<const std::string&>();
      if (name == "bezier") style = WireStyle::Bezier;
      if (name == "electrical") style = WireStyle::Electrical;
    }
    line_width = number_at(connection, "line_width");
    if (auto it = connection.find("bezier"); it != connection.end()) {
      auto a = number_at(*it, "start_offset"), b = number_at(*it, "end_offset"),
           c = number_at(*it, "intermediate_offset"), d = number_at(*it, "min_distance"),
           e = number_at(*it, "fallback_bezier_threshold");
      // All or nothing: four numbers out of five leave bezier unset. The values go in by position,
      // so their order must match the fields of BezierSettings.
      if (a && b && c && d && e) bezier = BezierSettings{*a, *b, *c, *d, *e};
    }
    if (auto it = connection.find("electrical"); it != connection.end() && it->is_object()) {
      auto force = it->find("force_45_degrees");
      auto exit = number_at(*it, "exit_distance"), entry = number_at(*it, "entry_distance");
      // The flag must be a real JSON boolean; a 1 in its place leaves the whole electrical record
      // unset.
      if (force != it->end() && force->is_boolean() && exit && entry)
        electrical = ElectricalSettings{force->get<bool>(), *exit, *entry};
    }
    if (auto it = connection.find("point"); it != connection.end()) {
      point_radius = number_at(*it, "radius");
      point_z_value = number_at(*it, "z_value");
    }
  }
  if (types.is_object()) {
    for (const auto& [name, record] : types.items()) {
      // Every name gets an entry, even when its record is not an object; only the colour then
      // stays unset. Shared ownership lets a caller keep a record after these settings are
      // replaced.
      auto entry = std::make_shared<PortTypeRecord>();
      entry->record = record;
      if (record.is_object())
        if (auto it = record.find("normal_color"); it != record.end() && it->is_string())
          entry->normal_color = QString::fromStdString(it->get<std::string>());
      types_[name] = std::move(entry);
    }
  }
}

PortTypeRecordPtr WireSettings::type_record(const std::string& type_str) const {
  auto it = types_.find(type_str);
  return it == types_.end() ? nullptr : it->second;
}

double WireSettings::require_line_width() const {
  if (!line_width) throw WireSettingsError("the wire settings lack connection.line_width");
  return *line_width;
}

// The reference points into this object and ends with it.
const BezierSettings& WireSettings::require_bezier() const {
  if (!bezier) throw WireSettingsError("the wire settings lack a complete connection.bezier record");
  return *bezier;
}

const ElectricalSettings& WireSettings::require_electrical() const {
  if (!electrical) throw WireSettingsError("the wire settings lack a complete connection.electrical record");
  return *electrical;
}

double WireSettings::require_point_radius() const {
  if (!point_radius) throw WireSettingsError("the wire settings lack connection.point.radius");
  return *point_radius;
}

double WireSettings::require_point_z_value() const {
  if (!point_z_value) throw WireSettingsError("the wire settings lack connection.point.z_value");
  return *point_z_value;
}

const WireSettings& wire_settings() {
  auto& settings = current();
  // If reading throws, the holder stays empty and the next call tries again.
  if (!settings) {
    auto app = DataManager::get_data(data_keys::APP_CONFIG);
    auto types = DataManager::get_data(data_keys::PORT_TYPES);
    const ordered_json empty = ordered_json::object();
    const ordered_json& connection = app->contains("connection") ? (*app)["connection"] : empty;
    const ordered_json& type_table = types->contains("types") ? (*types)["types"] : empty;
    settings = std::make_unique<WireSettings>(connection, type_table);
  }
  return *settings;
}

void set_wire_settings_for_testing(const ordered_json& connection, const ordered_json& types) {
  current() = std::make_unique<WireSettings>(connection, types);
}

// References obtained earlier from wire_settings() dangle after this; the next call there reads
// the data store anew.
void reset_wire_settings() { current().reset(); }

}  // namespace quorvel::ui
