#pragma once
// The run console: a frameless window showing a graph run's output in
// colour (each line by its stream and keywords, terminal escapes removed), a
// status line and Clear / Stop Execution buttons; dragged by its header.
// Keeps the last `history_limit()` lines, with a first line that says how
// many earlier ones were dropped. Styled from the theme's components ->
// execution_console section.

#include <QDeadlineTimer>
#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <optional>
#include <nlohmann/json.hpp>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvel::ui {

class ConsoleView;

class ExecutionConsoleWindow : public QDialog {
  Q_OBJECT
 public:
  explicit ExecutionConsoleWindow(QWidget* parent = nullptr);

  void update_theme();
  void apply_theme();
  // Appends a piece of output, one line or many, in one step.
  void append_text(const QString& text, const QString& output_type = QStringLiteral("stdout"));
  void clear_console();
  void set_running_state(bool is_running);
  // A run the user or a caller stopped is over: the status says so, in the
  // stop's colour, and Stop is off.
  void show_stopped();
  // A run that failed (its graph's status, a node's error, or a refusal
  // before it started) is over: the status says so, in the error's colour.
  void show_failed();
  // Emptied when hidden, shown in front and running.
  void prepare_for_execution();
  // Shown (where it was when hidden) and raised above the main window,
  // which keeps the keyboard: every run and a run's error bring it to the
  // front so, and the editor's keys and tooltips go on working.
  void show_in_front();
  // The same, made the active window: Display > Execution Console.
  void show_console();

  // The theme value of `key` in the console's section, as style-sheet text.
  QString config_value(const char* key, const char* fallback) const;

  // The text area's bound (ConsoleView::DEFAULT_HISTORY_LIMIT lines).
  int history_limit() const;
  void set_history_limit(int lines);
  // Lines dropped from the top since the last clear.
  long long dropped_lines() const;

  QFrame* container = nullptr;
  QFrame* header_frame = nullptr;
  QLabel* title_label = nullptr;
  QPushButton* close_btn = nullptr;
  ConsoleView* text_area = nullptr;
  QFrame* footer_frame = nullptr;
  QLabel* status_label = nullptr;
  QPushButton* clear_btn = nullptr;
  QPushButton* stop_btn = nullptr;

 Q_SIGNALS:
  void stop_requested();
  void clear_requested();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void read_theme();
  void setup_ui();
  void create_header(QVBoxLayout* parent_layout);
  void create_footer(QVBoxLayout* parent_layout);

  nlohmann::ordered_json config_;
  QPoint drag_pos_;
  std::optional<QPoint> last_position_;
  // While shown in front without the keyboard: the window that keeps it,
  // until the deadline.
  QPointer<QWidget> keyboard_owner_;
  QDeadlineTimer keyboard_deadline_;
};

}  // namespace quorvel::ui
