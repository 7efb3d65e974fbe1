#pragma once
// Opaque handles nodes hand to each other (bus handles, DDS channels and
// networks, dock windows, ...): stored and returned unchanged, never
// converted, copied or checked, and not editable. HandleType itself is not
// registered; its seven subclasses differ only in their type string.

#include "core/variable_types/VariableType.h"

namespace quorvel {

class HandleType : public VariableType {
 public:
  using VariableType::VariableType;
  py::object get_default_element_value() const override { return py::none(); }
  // Always NotImplementedError "Handle types are not editable".
  QWidget* get_editor_widget(py::object current_value, PropertyChangedCallback callback) const override;
};

class EthercatMasterType : public HandleType { public: using HandleType::HandleType; };
class BeckhoffBusType : public HandleType { public: using HandleType::HandleType; };
class ChannelType : public HandleType { public: using HandleType::HandleType; };
class NetworkType : public HandleType { public: using HandleType::HandleType; };
class DashboardRefType : public HandleType { public: using HandleType::HandleType; };
class DataLoggerType : public HandleType { public: using HandleType::HandleType; };
class DockWindowType : public HandleType { public: using HandleType::HandleType; };

}  // namespace quorvel
