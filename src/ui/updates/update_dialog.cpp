/*
 * Shows the offer of a newer version, downloads its package on a worker thread and hands it over
 * for installation. start_update creates a DownloadThread; its run makes a service from the
 * factory and reports progress and the package path through signals, which Qt queues to the UI
 * thread. on_download_finished then makes a second service for the hand-over, so the path is what
 * links the two phases. A thread is retired rather than deleted, because it can still be running
 * when the dialog closes or a retry begins.
 */
#include "ui/updates/update_dialog.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>
#include <iostream>

#include "foundation/background_threads.h"
#include "foundation/color_utils.h"
#include "foundation/constants.h"
#include "services/update_manager.h"
#include "ui/common/image_files.h"
#include "ui/common/theme_values.h"

namespace quorvel::ui {

// --- the download ------------------------------------------------------------

namespace {

// Adapts UpdateManager to what the dialog needs. Each call works with an UpdateManager of its own,
// so nothing of the manager survives a call except the error text copied into failure_.
class AppUpdateService : public UpdateService {
 public:
  AppUpdateService(std::optional<ordered_json> description, std::function<bool()> before_hand_off)
      : description_(std::move(description)), before_hand_off_(std::move(before_hand_off)) {}

  // The description goes into the manager before the download starts, because this fresh manager
  // has run no update check that could have supplied it.
  std::optional<std::string> download_update(const std::string& url, const ProgressCallback& progress) override {
    UpdateManager manager;
    manager.latest_version_data = description_;
    // The lambda holds progress by reference, which is enough because the manager and the call
    // both end inside this method. An empty callback is skipped.
    auto result = manager.download_update(url, [&progress](long long received, long long total) {
      if (progress) progress(received, total);
    });
    // Copied now because the manager is gone once this method returns; run asks for failure_text()
    // afterwards, and only when no path came back.
    failure_ = manager.last_error();
    return result;
  }

  // Turns the three ways back into one text: a refusal by the hook, an exception, or a false
  // result with the manager's last error. A true result gives an empty text, for which the dialog
  // shows no message.
  std::string perform_update(const std::string& package_path) override {
    // The hook is asked before the manager is touched, so answering false leaves the package
    // unused and the program as it was. Without a hook the hand-over goes straight on.
    if (before_hand_off_ && !before_hand_off_()) return "The update was not installed: the editor stays open.";
    UpdateManager manager;
    try {
      if (manager.perform_update(package_path)) return {};
    } catch (const std::exception& e) {
      return std::string("The update could not be installed: ") + e.what();
    }
    return "The update could not be installed: " + manager.last_error();
  }

  std::string failure_text() const override { return failure_; }

 private:
  std::optional<ordered_json> description_;
  std::function<bool()> before_hand_off_;
  std::string failure_;
};

}  // namespace

UpdateServiceFactory make_update_service_factory(std::optional<ordered_json> description,
                                                 std::function<bool()> before_hand_off) {
  // The lambda keeps its own copies and copies them again into each service. It can therefore be
  // called repeatedly, for the download, the hand-over and any retry, without one use emptying it
  // for the next.
  return [description = std::move(description), before_hand_off = std::move(before_hand_off)] {
    return std::make_unique<AppUpdateService>(description, before_hand_off);
  };
}

std::unique_ptr<UpdateService> make_default_update_service() {
  return std::make_unique<AppUpdateService>(std::nullopt, nullptr);
}

DownloadThread::DownloadThread(const QString& download_url, UpdateServiceFactory factory)
    : download_url_(download_url), factory_(std::move(factory)) {}

// Runs on the worker thread when the service reports a chunk. The dialog lives on the UI thread,
// so the signal is queued and no widget is touched from here.
void DownloadThread::emit_progress(qint64 current, qint64 total) {
  Q_EMIT progress(current, total);
}

// Every outcome ends in one finished signal: a path on success, an empty text when the service
// returned nothing or something threw. The dialog depends on this, since its buttons stay disabled
// until that signal arrives.
void DownloadThread::run() {
  std::optional<std::string> package;
  try {
    // Created here rather than in the constructor, so that the service lives and dies on the
    // worker thread. An exception from the factory is caught as a failed download too.
    std::unique_ptr<UpdateService> service = factory_();
    package = service->download_update(
        download_url_.toStdString(),
        [this](qint64 current, qint64 total) { emit_progress(current, total); });
    // Written before finished is emitted, so the UI thread reads a settled value when it handles
    // the signal.
    if (!package) failure_text_ = QString::fromStdString(service->failure_text());
  } catch (const std::exception& e) {
    // failure_text_ stays empty on this way out, so the user sees the general sentence without a
    // reason.
    std::cout << "Download failed: " << e.what() << std::endl;
  }
  Q_EMIT finished(package ? QString::fromStdString(*package) : QString());
}

// --- the dialog ----------------------------------------------------------------

namespace {

const QString kFont = "Poppins, sans-serif";

}  // namespace

// The texts must be stored before init_ui runs, because the labels and the release notes are
// filled from these members.
UpdateDialog::UpdateDialog(const QString& current_version, const QString& new_version,
                           const QString& release_notes, const QString& download_url,
                           QWidget* parent)
    : QDialog(parent),
      current_version_(current_version),
      new_version_(new_version),
      release_notes_text_(release_notes),
      download_url_(download_url) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
  // Lets the area outside the container's rounded corners show what lies behind the window; the
  // shadow is drawn there.
  setAttribute(Qt::WA_TranslucentBackground);
  setMinimumWidth(500);
  setMinimumHeight(450);
  init_ui();
}

// Builds the widgets from top to bottom and connects the two buttons. The progress bar and the
// status label are created hidden; start_update and on_download_finished switch them on and off.
void UpdateDialog::init_ui() {
  // Every value of this section has a fallback of its own.
  const theme::Section& top = update_theme_;
  const theme::Section content = top.sub({"content"});
  const theme::Section buttons = top.sub({"buttons"});
  auto top_value = [&top](std::string_view key, const char* fallback) {
    return top.text_or({key}, fallback);
  };
  auto content_value = [&content](std::string_view key, const char* fallback) {
    return content.text_or({key}, fallback);
  };
  auto button_value = [&buttons](std::string_view key, const char* fallback) {
    return buttons.text_or({key}, fallback);
  };

  auto* outer = new QVBoxLayout(this);
  // Leaves a margin round the container in which its shadow can show; without it the window edge
  // would cut the shadow off.
  outer->setContentsMargins(10, 10, 10, 10);

  container_ = new QFrame(this);
  // The style below selects this name. QLabel derives from QFrame, so a plain QFrame selector
  // would also give the labels inside the background and border.
  container_->setObjectName("container");
  container_->setStyleSheet(QString("QFrame#container { background-color: %1; border-radius: 16px; "
                                    "border: 1px solid rgba(255, 255, 255, 0.1); }")
                                .arg(top_value("background_color", "#1e1e2e")));
  auto* shadow = new QGraphicsDropShadowEffect(this);
  const theme::Json* blur = top.find({"shadow_blur"});
  shadow->setBlurRadius(theme::pixel_length(blur).value_or(20.0));
  shadow->setColor(ColorUtils::parse_color(top_value("shadow_color", "rgba(0, 0, 0, 150)")));
  shadow->setOffset(0, 5);
  container_->setGraphicsEffect(shadow);
  outer->addWidget(container_);

  auto* layout = new QVBoxLayout(container_);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(16);

  auto* header = new QHBoxLayout();
  header->setSpacing(10);
  auto* logo = new QLabel(container_);
  const QString logo_path = QString::fromStdString(constants().QUORVEL_LOGO_PATH.string());
  // With an unreadable file the label stays in the header without a picture.
  if (image_file_readable(logo_path)) logo->setPixmap(QIcon(logo_path).pixmap(24, 24));
  header->addWidget(logo);
  auto* heading = new QLabel("Update Available", container_);
  heading->setStyleSheet(QString("color: %1; font-size: 16px; font-family: %2;")
                             .arg(top_value("title_color", "#ffffff"), kFont));
  header->addWidget(heading);
  header->addStretch();
  layout->addLayout(header);

  auto* message = new QLabel("A new version of Quorvel is ready for you.", container_);
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  message->setStyleSheet(QString("color: %1; font-size: 22px; font-weight: bold; margin-top: 10px; "
                                 "margin-bottom: 10px; font-family: %2;")
                             .arg(content_value("message_color", "#d4d4d8"), kFont));
  layout->addWidget(message);

  auto* versions = new QVBoxLayout();
  versions->setSpacing(4);
  auto* current = new QLabel("Current Version: " + current_version_, container_);
  current->setAlignment(Qt::AlignCenter);
  current->setStyleSheet(QString("color: %1; font-size: 14px; font-family: %2;")
                             .arg(content_value("message_color", "#d4d4d8"), kFont));
  versions->addWidget(current);
  auto* offered = new QLabel("New Version: " + new_version_, container_);
  offered->setAlignment(Qt::AlignCenter);
  offered->setStyleSheet(QString("color: %1; font-size: 14px; font-family: %2;")
                             .arg(content_value("version_color", "#22d3ee"), kFont));
  versions->addWidget(offered);
  layout->addLayout(versions);
  layout->setAlignment(versions, Qt::AlignCenter);

  auto* notes_title = new QLabel("Release Notes:", container_);
  notes_title->setStyleSheet(QString("color: %1; font-size: 14px; font-weight: bold; "
                                     "margin-top: 10px; font-family: %2;")
                                 .arg(content_value("title_color", "#ffffff"), kFont));
  layout->addWidget(notes_title);

  const QString version_color = content_value("version_color", "#22d3ee");
  notes_browser_ = new QTextBrowser(container_);
  notes_browser_->document()->setDefaultStyleSheet(
      QString("body { color: %1; font-family: %2; font-size: 13px; }\n"
              "h1, h2, h3 { color: %3; }\n"
              "code { background-color: rgba(255, 255, 255, 0.08); padding: 2px 5px; "
              "border-radius: 3px; font-family: monospace; }\n"
              "pre { background-color: rgba(255, 255, 255, 0.05); padding: 8px; "
              "border-radius: 6px; }")
          .arg(content_value("release_notes_color", "#dcdce6"), kFont, version_color));
  // The version is put in front as a level 2 heading, and the blank line keeps it apart from the
  // notes. For version 2.1 with empty notes the browser shows just the heading "Version 2.1".
  notes_browser_->setMarkdown("## Version " + new_version_ + "\n\n" + release_notes_text_);
  {
    // The Markdown import ignores the document's style sheet, so the looks
    // of headings and code are applied to the imported text directly.
    const QColor heading_color = ColorUtils::parse_color(version_color);
    for (QTextBlock block = notes_browser_->document()->begin(); block.isValid();
         block = block.next()) {
      QTextCursor cursor(block);
      const QTextBlockFormat format = block.blockFormat();
      // Levels 1 to 3 match the h1, h2 and h3 of the style sheet above. Ordinary paragraphs have
      // level 0, and deeper headings keep the text colour.
      if (format.headingLevel() >= 1 && format.headingLevel() <= 3) {
        cursor.select(QTextCursor::BlockUnderCursor);
        QTextCharFormat colored;
        colored.setForeground(heading_color);
        // Merging changes the colour alone; setting the format would lose the size and weight the
        // import gave the heading.
        cursor.mergeCharFormat(colored);
      } else if (format.hasProperty(QTextFormat::BlockCodeFence) ||
                 format.nonBreakableLines()) {
        QTextBlockFormat tinted;
        // The alpha is cut to a whole number: 0.05 * 255 = 12.75 becomes 12.
        tinted.setBackground(QColor(255, 255, 255, int(0.05 * 255)));
        cursor.mergeBlockFormat(tinted);
      }
      // Looks for inline code, which the import marks by a fixed-pitch font and not by a block
      // property, so the fragments of each block are examined one by one.
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid() || !fragment.charFormat().fontFixedPitch()) continue;
        // A code block already got its tint as a whole; a second background behind its text would
        // show as darker or lighter stripes.
        if (format.hasProperty(QTextFormat::BlockCodeFence) || format.nonBreakableLines())
          continue;
        QTextCursor span(notes_browser_->document());
        span.setPosition(fragment.position());
        // Moving with the anchor kept selects exactly the fragment: one at position 40 with length
        // 6 selects 40 to 46.
        span.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
        QTextCharFormat code;
        code.setBackground(QColor(255, 255, 255, int(0.08 * 255)));
        code.setFontFamilies({"monospace"});
        span.mergeCharFormat(code);
      }
    }
  }
  notes_browser_->setStyleSheet(
      QString("QTextBrowser { background-color: %1; border: 1px solid rgba(255, 255, 255, 0.1); "
              "border-radius: 12px; padding: 10px; color: %2; font-family: %3; font-size: 13px; }\n"
              "QScrollBar:vertical { background: transparent; width: 8px; margin: 0px; }\n"
              "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.2); "
              "min-height: 20px; border-radius: 4px; }\n"
              "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }")
          .arg(content_value("release_notes_bg", "rgba(30, 28, 40, 0.6)"),
               content_value("release_notes_color", "#dcdce6"), kFont));
  layout->addWidget(notes_browser_);

  progress_bar_ = new QProgressBar(container_);
  // update_progress sends percentages, so the range has to stay 0 to 100.
  progress_bar_->setRange(0, 100);
  progress_bar_->setStyleSheet(
      QString("QProgressBar { border: none; background-color: %1; border-radius: 4px; "
              "height: 8px; text-align: center; }\n"
              "QProgressBar::chunk { background-color: %2; border-radius: 4px; }")
          .arg(content_value("progress_bg", "rgba(255, 255, 255, 0.1)"),
               content_value("progress_chunk", "#3b82f6")));
  progress_bar_->hide();
  layout->addWidget(progress_bar_);

  auto* button_row = new QHBoxLayout();
  button_row->setSpacing(16);
  // "&&": a single "&" would make the I a mnemonic and hide the ampersand.
  update_button_ = new QPushButton("Download && Install", container_);
  update_button_->setCursor(Qt::PointingHandCursor);
  update_button_->setStyleSheet(
      QString("QPushButton { background-color: %1; color: %2; font-weight: bold; border: none; "
              "border-radius: 10px; padding: 12px 32px; font-size: 14px; font-family: %4; }\n"
              "QPushButton:hover { background-color: %3; }")
          .arg(button_value("primary_bg", "#3b82f6"), button_value("primary_text", "#000000"),
               button_value("primary_hover", "#60a5fa"), kFont));
  cancel_button_ = new QPushButton("Later", container_);
  cancel_button_->setCursor(Qt::PointingHandCursor);
  cancel_button_->setStyleSheet(
      QString("QPushButton { background-color: %1; color: %2; font-weight: normal; "
              "border: 1px solid %3; border-radius: 10px; padding: 12px 24px; font-size: 14px; "
              "font-family: %5; }\n"
              "QPushButton:hover { background-color: %4; }")
          .arg(button_value("secondary_bg", "transparent"),
               button_value("secondary_text", "#ffffff"),
               button_value("secondary_border", "#3f3f46"),
               button_value("secondary_hover", "rgba(255, 255, 255, 0.05)"), kFont));
  status_label_ = new QLabel(container_);
  status_label_->setObjectName("update_status");
  status_label_->setAlignment(Qt::AlignCenter);
  status_label_->setWordWrap(true);
  // Reasons can contain exception texts; plain text keeps any "<" in them from being read as
  // markup.
  status_label_->setTextFormat(Qt::PlainText);
  status_label_->setStyleSheet(QString("color: #f87171; font-size: 13px; font-family: %1;").arg(kFont));
  status_label_->hide();
  // Added ahead of the button row, so a reason appears above the buttons although the label is
  // created after them.
  layout->addWidget(status_label_);

  button_row->addWidget(update_button_);
  button_row->addWidget(cancel_button_);
  layout->addLayout(button_row);
  layout->setAlignment(button_row, Qt::AlignCenter);

  connect(update_button_, &QPushButton::clicked, this, &UpdateDialog::start_update);
  connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
}

// Must happen before the members are destroyed: the unique_ptr would delete the thread, and Qt
// ends the program when a running QThread is destroyed.
UpdateDialog::~UpdateDialog() { retire_download_thread(); }

// A worker still downloading outlives the dialog: it deletes itself when done
// instead of being destroyed while it runs, and the program's end waits for it.
void UpdateDialog::retire_download_thread() {
  // Nothing to do before the first download, or when the dialog closes without one.
  if (!download_thread_) return;
  DownloadThread* thread = download_thread_.release();
  // Cuts the connections to this dialog, so signals the worker emits from now on do not drive a
  // dialog that has closed or moved on to another download.
  thread->disconnect(this);
  retire_thread(thread);
}

// Serves the first attempt and every retry. Both buttons are disabled until on_download_finished,
// which prevents a second download from being started by a click.
void UpdateDialog::start_update() {
  status_label_->hide();
  update_button_->setEnabled(false);
  cancel_button_->setEnabled(false);
  progress_bar_->show();
  progress_bar_->setValue(0);
  // The previous thread emits its path from inside run, so it may not have ended when the user
  // clicks again. Assigning over the pointer below would delete it in that state.
  retire_download_thread();
  download_thread_ = std::make_unique<DownloadThread>(download_url_, service_factory_);
  // Connected before start, so that even a download failing at once finds its receiver.
  connect(download_thread_.get(), &DownloadThread::progress, this, &UpdateDialog::update_progress);
  // Selects the signal that carries the path; QThread's own finished() has no argument.
  connect(download_thread_.get(), qOverload<const QString&>(&DownloadThread::finished), this,
          &UpdateDialog::on_download_finished);
  download_thread_->start();
}

void UpdateDialog::update_progress(qint64 current, qint64 total) {
  // An unknown total arrives as 0 and leaves the bar where it is, which also avoids dividing by
  // zero. Received 512 of 2048 gives 25, and 1 of 3 is cut to 33.
  if (total > 0) progress_bar_->setValue(static_cast<int>(double(current) / double(total) * 100.0));
}

void UpdateDialog::on_download_finished(const QString& package_path) {
  if (!package_path.isEmpty()) {
    // A new service is made on the UI thread; the one that downloaded belonged to the worker.
    // Reaching the next line means the hand-over came back.
    const std::string reason = service_factory_()->perform_update(package_path.toStdString());
    // Still here: the editor goes on, and so can the offer.
    if (!reason.empty()) {
      status_label_->setText(QString::fromStdString(reason));
      status_label_->show();
    }
    // Also reached with an empty reason; the label then stays hidden, but the offer is usable
    // again.
    update_button_->setEnabled(true);
    cancel_button_->setEnabled(true);
    progress_bar_->hide();
    return;
  }
  // The reason (what did not match, a missing address) follows the usual text.
  const QString reason = download_thread_ ? download_thread_->failure_text() : QString();
  // The box blocks here until it is closed, and the buttons come back after that. The thread can
  // be absent when this method is called directly, in which case no reason is added.
  QMessageBox::critical(this, "Update Failed",
                        reason.isEmpty() ? QString("Failed to download the update package.")
                                         : "Failed to download the update package.\n\n" + reason);
  update_button_->setEnabled(true);
  cancel_button_->setEnabled(true);
  progress_bar_->hide();
}

void UpdateDialog::mousePressEvent(QMouseEvent* event) {
  // Without a title bar the dialog is moved by dragging its surface. Global coordinates are used
  // because positions relative to the window would shift as the window moves.
  if (event->button() == Qt::LeftButton) old_pos_ = event->globalPosition().toPoint();
}

void UpdateDialog::mouseMoveEvent(QMouseEvent* event) {
  // No left press came before, so this movement is not a drag.
  if (!old_pos_) return;
  const QPoint p = event->globalPosition().toPoint();
  const QPoint delta = p - *old_pos_;
  move(x() + delta.x(), y() + delta.y());
  // The next step is measured from here. A pointer going from (100, 100) to (112, 97) moves the
  // window by (12, -3); keeping the old start would add that distance again.
  old_pos_ = p;
}

void UpdateDialog::mouseReleaseEvent(QMouseEvent*) { old_pos_.reset(); }

}  // namespace quorvel::ui
