#pragma once
// The assistant's panel beside the canvas: provider, optional model, API key
// (kept in the keyring as "assistant_key_<provider>", never in a settings
// file; the keyring is first asked when a message is sent, and the field
// says "(saved)" only for a provider whose key it has seen kept there), the
// conversation with one line per tool start and end and a note when older
// turns were left out of a request, a status line while a request runs, a
// message field, Send and Cancel. Graph runs, project files and clearing are asked
// for in the panel before they happen; the conversation waits for the answer
// while the editor goes on. The node catalogue's text for the system prompt
// is made at the first message and again after the catalogue is reloaded.

#include <QWidget>
#include <memory>
#include <set>
#include <string>

#include "ai/ai_orchestrator.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QLabel;
class QFrame;

namespace quorvel {
class SecureStorage;
}

namespace quorvel::ai {

class AssistantPanel : public QWidget {
  Q_OBJECT
 public:
  explicit AssistantPanel(ui::MainWindow* main_window, std::shared_ptr<SecureStorage> storage = nullptr,
                          QWidget* parent = nullptr);
  ~AssistantPanel() override;

  AIOrchestrator& orchestrator() { return *orchestrator_; }
  QString conversation_text() const;

  // The provider names, in the order the chooser shows them.
  static const char* const PROVIDERS[3];
  static std::string key_name(const std::string& provider) { return "assistant_key_" + provider; }

 private:
  void send();
  bool configure();
  void append_line(const QString& line);
  void set_busy(bool busy);
  // "API key (saved)" when the chosen provider's key is known to be kept.
  void show_key_state();
  void ask(const std::string& tool_name, const ordered_json& arguments);
  void answer(AIOrchestrator::Consent consent);

  ui::MainWindow* mw_;
  // Made when a message is first sent, unless given.
  std::shared_ptr<SecureStorage> storage_;
  std::unique_ptr<AIOrchestrator> orchestrator_;
  std::string system_prompt_;  // empty until made, and after a catalogue reload
  std::set<std::string> saved_keys_;  // providers whose key the keyring was seen to hold
  QComboBox* provider_ = nullptr;
  QLineEdit* model_ = nullptr;
  QLineEdit* key_ = nullptr;
  QPlainTextEdit* conversation_ = nullptr;
  QLineEdit* message_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QLabel* status_ = nullptr;
  QFrame* question_ = nullptr;
  QLabel* question_text_ = nullptr;
  QPushButton* allow_ = nullptr;
  QPushButton* allow_all_ = nullptr;
  QPushButton* deny_ = nullptr;
};

}  // namespace quorvel::ai
