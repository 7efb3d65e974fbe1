/*
 * Builds the assistant's widgets and joins them to the orchestrator the panel owns. A message goes
 * through send(), which has configure() put the key, the provider and the system prompt in place
 * and then hands the text to the orchestrator. From there the panel reacts: signals become lines
 * in the conversation, and the confirmer shows the question frame, whose buttons lead back through
 * answer(). The busy state starts in send() and ends with conversation_done, so it must not be
 * entered unless configure() succeeded.
 */
#include "ai/assistant_panel.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "ai/node_knowledge_base.h"
#include "ai/system_prompt.h"
#include "foundation/data_manager.h"
#include "foundation/secure_storage.h"
#include "ui/common/typed_fields.h"

namespace quorvel::ai {

// The chooser's index picks the entry, so the order must match the texts given to addItems: index
// 1 shows "Google" and yields "google". The same name goes into the keyring entry and to
// set_provider().
const char* const AssistantPanel::PROVIDERS[3] = {"anthropic", "google", "openai"};

// The widgets are made without a parent and get one through the layouts, so Qt deletes them with
// the panel. The orchestrator belongs to the unique_ptr instead.
AssistantPanel::AssistantPanel(ui::MainWindow* main_window, std::shared_ptr<SecureStorage> storage, QWidget* parent)
    : QWidget(parent),
      mw_(main_window),
      storage_(std::move(storage)),
      orchestrator_(std::make_unique<AIOrchestrator>(main_window)) {
  setObjectName("assistant_panel");
  auto* layout = new QVBoxLayout(this);
  // Headed like the panels beside it.
  auto* title = new QLabel("Assistant");
  title->setObjectName("assistant_title");
  QFont heading = title->font();
  heading.setBold(true);
  // Scaled from the label's own size, so the heading follows the application's font: 10 points
  // become 12.5.
  heading.setPointSizeF(heading.pointSizeF() * 1.25);
  title->setFont(heading);
  layout->addWidget(title);
  auto* settings = new QHBoxLayout();
  provider_ = new QComboBox();
  provider_->setObjectName("assistant_provider");
  provider_->addItems({"Anthropic", "Google", "OpenAI"});
  model_ = new QLineEdit();
  model_->setObjectName("assistant_model");
  model_->setPlaceholderText("Model (optional)");
  settings->addWidget(provider_);
  settings->addWidget(model_);
  layout->addLayout(settings);
  key_ = new QLineEdit();
  key_->setObjectName("assistant_key");
  key_->setEchoMode(QLineEdit::Password);
  key_->setPlaceholderText("API key");
  layout->addWidget(key_);
  conversation_ = new QPlainTextEdit();
  conversation_->setObjectName("assistant_conversation");
  conversation_->setReadOnly(true);
  layout->addWidget(conversation_, 1);
  status_ = new QLabel("The assistant is working...");
  status_->setObjectName("assistant_status");
  // Its row stays when hidden: a conversation that changed height with each
  // request would no longer follow its newest line.
  QSizePolicy keep_row = status_->sizePolicy();
  keep_row.setRetainSizeWhenHidden(true);
  status_->setSizePolicy(keep_row);
  status_->hide();
  layout->addWidget(status_);

  question_ = new QFrame();
  question_->setObjectName("assistant_question");
  auto* question_layout = new QVBoxLayout(question_);
  question_text_ = new QLabel();
  question_text_->setWordWrap(true);
  question_layout->addWidget(question_text_);
  auto* answers = new QHBoxLayout();
  allow_ = new QPushButton("Allow");
  allow_all_ = new QPushButton("Allow for this conversation");
  deny_ = new QPushButton("Deny");
  allow_->setObjectName("assistant_allow");
  allow_all_->setObjectName("assistant_allow_all");
  deny_->setObjectName("assistant_deny");
  for (QPushButton* b : {allow_, allow_all_, deny_}) answers->addWidget(b);
  question_layout->addLayout(answers);
  // Unlike the status line, the question frame gives up its space while hidden, and the
  // conversation gets it.
  question_->hide();
  layout->addWidget(question_);

  auto* input = new QHBoxLayout();
  message_ = new QLineEdit();
  message_->setObjectName("assistant_message");
  message_->setPlaceholderText("Ask the assistant...");
  send_ = new QPushButton("Send");
  send_->setObjectName("assistant_send");
  cancel_ = new QPushButton("Cancel");
  cancel_->setObjectName("assistant_cancel");
  cancel_->setEnabled(false);
  input->addWidget(message_, 1);
  input->addWidget(send_);
  input->addWidget(cancel_);
  layout->addLayout(input);

  // What is asked of the assistant and how it is reached are no part of the
  // project.
  for (QWidget* field : {static_cast<QWidget*>(model_), static_cast<QWidget*>(key_), static_cast<QWidget*>(message_)})
    ui::set_outside_project(field);
  connect(send_, &QPushButton::clicked, this, &AssistantPanel::send);
  // Return reaches send() even while the Send button is disabled, which is why send() checks for a
  // running conversation itself.
  connect(message_, &QLineEdit::returnPressed, this, &AssistantPanel::send);
  // Only the question goes at once. Send stays disabled until conversation_done arrives.
  connect(cancel_, &QPushButton::clicked, this, [this] {
    orchestrator_->cancel();
    question_->hide();
  });
  connect(allow_, &QPushButton::clicked, this, [this] { answer(AIOrchestrator::Consent::Once); });
  connect(allow_all_, &QPushButton::clicked, this, [this] { answer(AIOrchestrator::Consent::ForConversation); });
  connect(deny_, &QPushButton::clicked, this, [this] { answer(AIOrchestrator::Consent::Deny); });
  // Clearing only marks the prompt as outdated. configure() rebuilds it at the next message, so
  // several reloads in between cost one build.
  connect(&DataManager::signals(), &DataSignals::data_updated, this, [this](const QString& key) {
    if (key == QLatin1String(data_keys::NODES)) system_prompt_.clear();
  });
  // A key typed for one provider must not be stored under the name of another, so a change of
  // provider empties the field. The connection is made after addItems, whose first selection
  // therefore does not come here.
  connect(provider_, &QComboBox::currentIndexChanged, this, [this] {
    key_->clear();
    show_key_state();
  });
  AIOrchestrator* o = orchestrator_.get();
  connect(o, &AIOrchestrator::response_text, this, [this](const QString& t) { append_line("Assistant: " + t); });
  connect(o, &AIOrchestrator::tool_started, this,
          [this](const QString& n, const QString& p) { append_line("\u25b6 " + n + " " + p); });
  connect(o, &AIOrchestrator::tool_finished, this,
          [this](const QString& n, const QString& p) { append_line("\u2714 " + n + " " + p); });
  connect(o, &AIOrchestrator::error_occurred, this, [this](const QString& t) { append_line("Error: " + t); });
  // One turn reads "1 older turn left out", three read "3 older turns left out".
  connect(o, &AIOrchestrator::history_left_out, this, [this](int turns) {
    append_line(QString("(%1 older turn%2 left out of the request, to keep within the history budget of %3 "
                        "characters.)")
                    .arg(turns)
                    .arg(turns == 1 ? "" : "s")
                    .arg(AIOrchestrator::history_budget()));
  });
  // The one place that ends the busy state. Failed and cancelled conversations must come through
  // here too, or Send would stay disabled.
  connect(o, &AIOrchestrator::conversation_done, this, [this] {
    question_->hide();
    set_busy(false);
  });
  // The bare `this` is valid because the panel owns the orchestrator. ask() only shows the
  // question and returns.
  o->set_confirmer([this](const std::string& tool, const ordered_json& args) { ask(tool, args); });
}

AssistantPanel::~AssistantPanel() = default;

QString AssistantPanel::conversation_text() const { return conversation_->toPlainText(); }

void AssistantPanel::append_line(const QString& line) { conversation_->appendPlainText(line); }

// The message field stays enabled, so the next message can be typed during a request.
void AssistantPanel::set_busy(bool busy) {
  send_->setEnabled(!busy);
  cancel_->setEnabled(busy);
  status_->setVisible(busy);
}

void AssistantPanel::show_key_state() {
  // currentIndex() is -1 when nothing is selected, and max() turns that into the first provider
  // instead of reading before the array.
  const std::string provider = PROVIDERS[std::max(0, provider_->currentIndex())];
  key_->setPlaceholderText(saved_keys_.count(provider) ? "API key (saved)" : "API key");
}

// On false the reason already stands in the conversation, so the caller only has to stop.
bool AssistantPanel::configure() {
  const std::string provider = PROVIDERS[std::max(0, provider_->currentIndex())];
  const std::string typed = key_->text().toStdString();
  // The keyring is asked only once a message is sent, never while the
  // editor starts (its self-test may wait on a keyring prompt).
  if (!storage_) storage_ = std::make_shared<SecureStorage>();
  if (!typed.empty()) {
    // The key goes to the keyring only; the field forgets it.
    storage_->set_password(key_name(provider), typed);
    key_->clear();
  }
  // The key used is the one read back from the store, not the typed text. An empty field therefore
  // works with a key saved earlier.
  const std::optional<std::string> key = storage_->get_password(key_name(provider));
  // What the field says follows what the keyring holds.
  if (key && !key->empty()) saved_keys_.insert(provider);
  else saved_keys_.erase(provider);
  show_key_state();
  if (!key || key->empty()) {
    append_line("Error: No AI provider configured: enter the API key above.");
    key_->setFocus();
    return false;
  }
  try {
    // An unknown provider name is reported by an exception, which becomes a line in the
    // conversation here.
    orchestrator_->set_provider(provider, *key, model_->text().trimmed().toStdString());
  } catch (const std::exception& error) {
    append_line(QString("Error: ") + error.what());
    return false;
  }
  if (system_prompt_.empty()) {
    const NodeKnowledgeBase catalogue(*DataManager::get_data(data_keys::NODES));
    system_prompt_ = build_system_prompt(catalogue.get_catalog_summary());
  }
  orchestrator_->set_system_prompt(system_prompt_);
  return true;
}

// The busy check comes before configure(), so the provider and prompt are not replaced under a
// running conversation. The field is cleared only after both checks, so a refused message can be
// sent again without retyping.
void AssistantPanel::send() {
  const QString text = message_->text().trimmed();
  if (text.isEmpty()) return;
  if (orchestrator_->is_busy()) {
    append_line("Error: Already processing a message");
    return;
  }
  if (!configure()) return;
  // A blank line between turns.
  append_line((conversation_->document()->isEmpty() ? "" : "\n") + QString("You: ") + text);
  message_->clear();
  // Set before the message is handed over: if the conversation ended within that call, a later
  // set_busy(true) would leave the panel busy for good.
  set_busy(true);
  orchestrator_->send_message(text.toStdString());
}

void AssistantPanel::ask(const std::string& tool, const ordered_json& arguments) {
  // The path is taken only when it is present and a string. Arguments such as {"path": 5} give an
  // empty path in the question rather than an exception.
  const std::string path = arguments.is_object() && arguments.contains("path") && arguments["path"].is_string()
                               ? arguments["path"].get<std::string>()
                               : "";
  QString question;
  // The last branch takes every tool not named before it, so a tool newly added to guarded_tools()
  // needs a branch of its own here, or the user is asked about clearing the workspace.
  if (tool == "execute_graph" || tool == "compile_and_run") question = "The assistant wants to run the graph.";
  else if (tool == "save_project") question = "The assistant wants to save the project to " + QString::fromStdString(path) + ".";
  else if (tool == "load_project") question = "The assistant wants to open the project " + QString::fromStdString(path) + ".";
  else question = "The assistant wants to clear the workspace.";
  question_text_->setText(question);
  question_->show();
}

void AssistantPanel::answer(AIOrchestrator::Consent consent) {
  // Hidden before the answer is passed on, so a new question raised by that call stays visible.
  question_->hide();
  orchestrator_->answer_confirmation(consent);
}

}  // namespace quorvel::ai
