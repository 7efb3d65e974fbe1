#pragma once
// The wire settings: the "connection" record of the application settings and
// the "types" record of the port-type document, taken from the data store
// once, before the first wire is made, and kept for the run. Numbers are read
// into plain fields here, so routing and painting never look a key up; a key
// the settings lack stays unset and the operation that needs it fails with
// WireSettingsError (no built-in defaults: the shipped files hold them all).

#include <QColor>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace quorvel::ui {

using ordered_json = nlohmann::ordered_json;

class WireSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BezierSettings {
  double start_offset = 0, end_offset = 0, intermediate_offset = 0, min_distance = 0, fallback_bezier_threshold = 0;
};

struct ElectricalSettings {
  bool force_45_degrees = false;
  double exit_distance = 0, entry_distance = 0;
};

// One entry of the port-type table, with its colour read once.
struct PortTypeRecord {
  ordered_json record;  // the whole entry, as the document has it
  std::optional<QString> normal_color;
  bool empty() const { return record.is_null() || record.empty(); }
};
using PortTypeRecordPtr = std::shared_ptr<const PortTypeRecord>;

enum class WireStyle { Straight, Bezier, Electrical };

class WireSettings {
 public:
  // From `connection` (the settings' "connection" record) and `types` (the
  // port-type document's "types" record).
  WireSettings(const ordered_json& connection, const ordered_json& types);

  // "bezier", "electrical"; anything else (or none) draws straight lines.
  WireStyle style = WireStyle::Straight;
  std::optional<double> line_width;
  std::optional<BezierSettings> bezier;          // unset when a key is missing or not a number
  std::optional<ElectricalSettings> electrical;  // likewise
  std::optional<double> point_radius;
  std::optional<double> point_z_value;

  // The record of `type_str`; null when the table has none.
  PortTypeRecordPtr type_record(const std::string& type_str) const;

  // Each throws WireSettingsError naming the key when it is unset.
  double require_line_width() const;
  const BezierSettings& require_bezier() const;
  const ElectricalSettings& require_electrical() const;
  double require_point_radius() const;
  double require_point_z_value() const;

 private:
  std::unordered_map<std::string, PortTypeRecordPtr> types_;
};

// The settings of this run (read from the data store on first use).
const WireSettings& wire_settings();
// Replaces them (tests); reset_wire_settings() goes back to the data store's.
void set_wire_settings_for_testing(const ordered_json& connection, const ordered_json& types);
void reset_wire_settings();

}  // namespace quorvel::ui
