// The type package's initialiser: every built-in type, in its fixed order.

#include "core/variable_types/VariableType.h"
#include "core/variable_types/bool_type.h"
#include "core/variable_types/bytes_type.h"
#include "core/variable_types/dict_type.h"
#include "core/variable_types/excel_types.h"
#include "core/variable_types/execution_type.h"
#include "core/variable_types/float_type.h"
#include "core/variable_types/handle_type.h"
#include "core/variable_types/int_type.h"
#include "core/variable_types/plain_text_type.h"
#include "core/variable_types/realtime_curve_type.h"
#include "core/variable_types/realtime_graph_type.h"
#include "core/variable_types/string_type.h"
#include "core/variable_types/wildcard_type.h"

namespace quorvel {

// Fills the factory it is given, tying each type string to the class made for it. The same strings
// stand in a saved record's 'var_type_str': a load asks is_registered for them, and a record whose
// type neither the factory nor the port type table knows is kept unread instead of becoming a row.
// Changing a key here can therefore shut out variables saved under the old one.
void register_builtin_variable_types(VariableTypeFactory& factory) {
  factory.register_class<FloatType>("float", "FloatType");
  factory.register_class<DictType>("dict", "DictType");
  factory.register_class<BoolType>("bool", "BoolType");
  // The key is "string", while the class names its converter and editor style "str"; the two are
  // not interchangeable.
  factory.register_class<StringType>("string", "StringType");
  factory.register_class<IntType>("int", "IntType");
  factory.register_class<ExecutionType>("execution", "ExecutionType");
  // These two share RealtimeReferenceType and differ only in the placeholder an empty reference
  // shows.
  factory.register_class<RealtimeCurveType>("realtime_curve", "RealtimeCurveType");
  factory.register_class<RealtimeGraphType>("realtime_graph", "RealtimeGraphType");
  factory.register_class<SheetType>("sheet", "SheetType");
  factory.register_class<RangeType>("range", "RangeType");
  factory.register_class<WorkbookType>("workbook", "WorkbookType");
  factory.register_class<ExcelDataType>("excel_data", "ExcelDataType");
  factory.register_class<BytesType>("bytes", "BytesType");
  factory.register_class<PlainTextType>("plain_text", "PlainTextType");
  factory.register_class<EthercatMasterType>("ethercat_master", "EthercatMasterType");
  factory.register_class<BeckhoffBusType>("beckhoff_bus", "BeckhoffBusType");
  factory.register_class<ChannelType>("channel", "ChannelType");
  factory.register_class<NetworkType>("network", "NetworkType");
  factory.register_class<DashboardRefType>("dashboard_ref", "DashboardRefType");
  factory.register_class<DataLoggerType>("data_logger", "DataLoggerType");
  // A further type needs its header included above, since register_class takes the class itself as
  // template argument.
  factory.register_class<DockWindowType>("dock_window", "DockWindowType");
  // Ports that follow their wire's other end; a value of its own, not the
  // dict fallback, so what such a port is given stays.
  factory.register_class<WildcardType>("wildcard", "WildcardType");
}

}  // namespace quorvel
