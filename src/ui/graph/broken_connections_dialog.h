#pragma once
// The report of the wires a loaded graph could not restore: it dims the main
// window and lists them in two sections, wires broken by package updates
// first. Read-only; "Acknowledge" accepts, the close button and Escape reject.

#include <QString>
#include <QTextDocument>
#include <QWidget>
#include <nlohmann/json.hpp>
#include <vector>

#include "ui/chrome/covering_dialog.h"

class QVBoxLayout;

namespace quorvel::ui {

// The lines of one section of the report: rich text laid out once and drawn
// as far as it is in view, so a report of many wires opens as fast as a
// short one.
class ReportLines : public QWidget {
  Q_OBJECT
 public:
  ReportLines(const QString& html, QWidget* parent = nullptr);
  const QString& html() const { return html_; }
  QSize sizeHint() const override { return size_; }
  QSize minimumSizeHint() const override { return size_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString html_;
  QTextDocument document_;
  QSize size_;
};

class BrokenConnectionsDialog : public CoveringDialog {
  Q_OBJECT
 public:
  using ordered_json = nlohmann::ordered_json;

  // `broken_connections`: the canvas's broken-connection records (a list;
  // anything else counts as empty). Throws theme::ThemeKeyError when the
  // message-box theme lacks a member it needs.
  explicit BrokenConnectionsDialog(QWidget* parent = nullptr,
                                   const ordered_json& broken_connections = ordered_json::array());

  const std::vector<ordered_json>& update_messages() const { return update_messages_; }
  const std::vector<ordered_json>& standard_messages() const { return standard_messages_; }
  QFrame* container() const { return container_; }

  // The rich-text line of one record: each end's node by its name and id
  // (start_node_id, end_node_id, where the record holds them) and its port;
  // names are escaped, so they show as typed and never as markup.
  static QString message_line(const ordered_json& record);
  // "Node <name> was updated from v<old> to v<new>" of an outdated-node entry.
  static QString version_line(const ordered_json& entry);

 private:
  void init_ui();
  void create_section(QVBoxLayout* scroll_layout, const QString& title, const std::vector<ordered_json>& messages,
                      bool is_update);

  std::vector<ordered_json> update_messages_;
  std::vector<ordered_json> standard_messages_;
  QFrame* container_ = nullptr;
};

}  // namespace quorvel::ui
