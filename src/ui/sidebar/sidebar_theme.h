#pragma once
// Theme and port-type look-ups shared by the sidebar's rows and their
// editors. Every call reads the data store afresh, so a theme change is seen
// at the next refresh without a cache of our own.

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "ui/common/theme_values.h"

namespace quorvel::ui::sidebar {

// components.sidebar.variable of the current theme.
theme::Section variable_section();

// A copy of the "types" member of the port type table (file order); an
// empty object when the table has none.
nlohmann::ordered_json port_type_table();

// The port types a variable may take: the table's keys without "execution"
// and "main", in table order.
QStringList offered_types();

// `prefix` + the member's text + `suffix`; empty when the member is missing,
// so a theme without it leaves that declaration out of the sheet.
QString declaration(const theme::Section& section, theme::KeyPath path, const QString& prefix,
                    const QString& suffix = QStringLiteral(";"));

}  // namespace quorvel::ui::sidebar
