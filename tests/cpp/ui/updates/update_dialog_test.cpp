/*
 * Exercises the download worker and the dialog that offers an update. The worker test uses the
 * default service against a loopback server and a file on disk, while most dialog tests install a
 * scripted service before anything is started. The scripted download runs on the worker thread and
 * its hand-over on the UI thread, and both report through the fields of one ScriptedService. A
 * test can set `hold` to keep a download pending while it looks at the dialog; it must clear it
 * again and wait for the worker before reading the results.
 */
#include "ui/updates/update_dialog.h"

#include <httplib.h>

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <atomic>
#include <thread>

#include "../ui_test_support.h"
#include "test_support.h"

namespace quorvel::testing {
namespace {

using ui::DownloadThread;
using ui::UpdateDialog;
using ui::UpdateService;

// A package server on the loopback address.
class PackageServer {
 public:
  // The routes capture `this`, so the server object has to stay where it was built. They are
  // registered before the listening thread starts.
  explicit PackageServer(std::string body) : body_(std::move(body)) {
    server_.Get("/update/Quorvel-2.0.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/zip");
    });
    server_.Get("/update/Quorvel-2.0.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/gzip");
    });
    // No content length: the body goes out in chunks.
    server_.Get("/update/streamed.zip", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/zip", [this](size_t offset, httplib::DataSink& sink) {
        if (offset < body_.size())
          sink.write(body_.data() + offset, std::min<size_t>(5000, body_.size() - offset));
        else
          sink.done();
        return true;
      });
    });
    // Binding here, not in the thread, means the port is known before the constructor returns. The
    // loop after it waits until the server runs, so neither a request nor `stop()` can come too
    // early.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~PackageServer() {
    // Stopping makes the listening call return, and only then can the join finish. Destroying a
    // thread that was not joined would end the program.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  std::string body_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The bytes count up in sevens modulo 251: byte 35 is 245 and byte 36 is 1. The pattern repeats
// every 251 bytes.
std::string package_body() {
  std::string body(30000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7 % 251);
  return body;
}

// The application's service hands on only packages that an offer vouches
// for; the verified download itself is tested with the update manager.
TEST(DownloadThreadTest, WithoutAnOfferNoPackageComesOut) {
  const std::string body = package_body();
  PackageServer server(body);
  TempDir dir;
  write_text(dir.path() / "Quorvel-2.0.tar.bz2", body);
  struct Case { std::string url; std::string failure; };
  // Both packages exist, one served and one on disk, so these failures come from the missing size
  // and sha256 and not from an absent file. The last case has no address at all.
  for (const Case& c : {Case{server.url("/update/Quorvel-2.0.zip"), "gives no size and sha256"},
                        Case{(dir.path() / "Quorvel-2.0.tar.bz2").string(), "gives no size and sha256"},
                        Case{std::string(), "No download URL found."}}) {
    SCOPED_TRACE(c.url);
    DownloadThread thread(QString::fromStdString(c.url));
    // Picks the `finished` signal that carries a string, which is empty when no package came out.
    QSignalSpy finished(&thread, qOverload<const QString&>(&DownloadThread::finished));
    thread.start();
    // The spy counts in the worker's thread, which may be done before a wait()
    // would begin counting: wait for the count instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 20000));
    // The signal is sent before the thread has ended. Destroying a QThread that is still running
    // is fatal, so the loop body may not end without this wait.
    thread.wait();
    EXPECT_TRUE(finished[0][0].toString().isEmpty());
    EXPECT_NE(thread.failure_text().toStdString().find(c.failure), std::string::npos) << thread.failure_text().toStdString();
  }
}

// --- the dialog -------------------------------------------------------------------

// An update service whose download the test drives from the worker thread.
struct ScriptedService {
  // Empty stands for a failed download.
  std::optional<std::string> result;
  std::vector<std::pair<qint64, qint64>> progress_to_send;
  std::vector<std::string> performed;  // hand-overs, on the UI thread
  std::vector<std::string> urls;
  // The one field a test changes while a worker runs, hence atomic. The plain fields are set
  // before the start and read after the worker has finished.
  std::atomic<bool> hold{false};
  // What a hand-over that comes back says.
  std::string hand_off_reason;

  // Each call makes a new service over the same script, so the records of a retry add to those of
  // the first attempt. The services keep a plain pointer: the script must outlive every dialog
  // that uses it, which holds in the fixture because dialogs are locals of the test.
  ui::UpdateServiceFactory factory() {
    return [this] {
      struct Service : UpdateService {
        ScriptedService* script;
        explicit Service(ScriptedService* s) : script(s) {}
        std::optional<std::string> download_update(const std::string& url,
                                                   const ProgressCallback& progress) override {
          // Recorded before the hold, on the worker thread. A test that never clears `hold` would
          // leave the worker spinning here.
          script->urls.push_back(url);
          while (script->hold) std::this_thread::yield();
          for (auto [c, t] : script->progress_to_send) progress(c, t);
          return script->result;
        }
        std::string perform_update(const std::string& path) override {
          // The hand-over must have been passed back from the worker to the application's own
          // thread.
          EXPECT_EQ(QThread::currentThread(), qApp->thread());
          script->performed.push_back(path);
          return script->hand_off_reason;
        }
      };
      return std::make_unique<Service>(this);
    };
  }
};

class UpdateDialogTest : public ::testing::Test {
 protected:
  // The scripted service is in place before a test gets the dialog, so no download can start with
  // the default one.
  std::unique_ptr<UpdateDialog> make(const QString& notes = "Fixes.", const QString& url = "http://x/pkg.zip") {
    auto dialog = std::make_unique<UpdateDialog>("1.0.0", "2.0.0", notes, url);
    dialog->set_service_factory(script.factory());
    return dialog;
  }
  // A finished thread only means that the download is over; signals queued for the UI thread may
  // still be waiting. Processing events afterwards lets the hand-over run before the caller checks
  // it. The assertion leaves this helper only, not the calling test.
  void wait_for_worker(UpdateDialog& dialog) {
    ASSERT_NE(dialog.download_thread(), nullptr);
    QTRY_VERIFY(dialog.download_thread()->isFinished());
    QCoreApplication::processEvents();
  }
  ScriptedService script;
};

TEST_F(UpdateDialogTest, OfferShowsVersionsNotesAndNoBar) {
  auto dialog = make("- First fix\n- Second fix");
  // The dialog is never shown in this test, so `isVisible()` would be false for every part.
  // `isHidden()` tells which ones were hidden on purpose.
  EXPECT_TRUE(dialog->progress_bar()->isHidden());
  EXPECT_EQ(dialog->progress_bar()->maximum(), 100);
  // Shown as written: the ampersand is no mnemonic.
  EXPECT_EQ(dialog->update_button()->text(), "Download && Install");
  EXPECT_TRUE(QKeySequence::mnemonic(dialog->update_button()->text()).isEmpty());
  EXPECT_TRUE(dialog->status_label()->isHidden());
  EXPECT_EQ(dialog->cancel_button()->text(), "Later");
  EXPECT_EQ(dialog->minimumSize(), QSize(500, 450));
  EXPECT_TRUE(dialog->windowFlags() & Qt::FramelessWindowHint);
  const QString shown = dialog->notes_browser()->toPlainText();
  EXPECT_TRUE(shown.startsWith("Version 2.0.0")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("Second fix"));
  const QStringList labels = [&] {
    QStringList l;
    for (auto* label : dialog->findChildren<QLabel*>()) l << label->text();
    return l;
  }();
  EXPECT_TRUE(labels.contains("Current Version: 1.0.0"));
  EXPECT_TRUE(labels.contains("New Version: 2.0.0"));
  EXPECT_TRUE(labels.contains("Update Available"));
  EXPECT_TRUE(labels.contains("A new version of Quorvel is ready for you."));

  auto empty = make("");
  // Without notes, the version heading is all that is left.
  EXPECT_EQ(empty->notes_browser()->toPlainText().trimmed(), "Version 2.0.0");
}

TEST_F(UpdateDialogTest, NotesHeadingsAndCodeTakeTheirLooks) {
  ThemeEdit theme;
  (*theme)["components"]["dialogs"]["update"] = {{"content", {{"version_color", "#00ff00"}}}};
  auto dialog = make("### Changes\nUse `run()` now.");
  QTextDocument* doc = dialog->notes_browser()->document();
  int headings = 0;
  bool code_tinted = false;
  for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
    if (block.blockFormat().headingLevel() > 0) {
      ++headings;
      EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(), QColor("#00ff00"))
          << block.text().toStdString();
    }
    // Qt splits a block into fragments where the character format changes, so the inline code is a
    // fragment of its own, without its backquotes.
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().text() == "run()")
        code_tinted = it.fragment().charFormat().background().style() != Qt::NoBrush;
  }
  // The version line that the dialog puts on top and the notes' own "Changes".
  EXPECT_EQ(headings, 2);
  EXPECT_TRUE(code_tinted);
}

TEST_F(UpdateDialogTest, ThemeFallbacksCoverEveryMissingValue) {
  struct Case {
    const char* name;
    ordered_json section;  // null: no update section at all
    const char* container_colour;
    const char* primary_colour;
  };
  // Each value falls back by itself: the second case changes only the container and keeps the
  // default button colour, and the third does the reverse.
  const Case cases[] = {
      {"no section", nullptr, "#1e1e2e", "#3b82f6"},
      {"some keys", {{"background_color", "#222222"}}, "#222222", "#3b82f6"},
      {"buttons only", {{"buttons", {{"primary_bg", "#aa0000"}}}}, "#1e1e2e", "#aa0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case. Its destructor drops the cached theme, so no case sees the edits of
    // the one before.
    ThemeEdit theme;
    auto& dialogs = (*theme)["components"]["dialogs"];
    // The shipped section has to go first, or its values would hide the fallbacks.
    dialogs.erase("update");
    if (!c.section.is_null()) dialogs["update"] = c.section;
    auto dialog = make();
    EXPECT_TRUE(dialog->container()->styleSheet().contains(QString("background-color: ") + c.container_colour));
    EXPECT_TRUE(dialog->update_button()->styleSheet().contains(QString("background-color: ") + c.primary_colour));
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(dialog->container()->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->blurRadius(), 20);
    EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 150));
  }
}

// The shipped theme keeps the message colours under "content" and gives the
// outline button a colour, not a whole border.
TEST_F(UpdateDialogTest, ShippedThemeReachesContentAndButtons) {
  // Makes sure the theme is read from its file and not from an edited copy in the cache.
  DataManager::clear_cache("theme");
  const ordered_json update = (*DataManager::get_data("theme"))["components"]["dialogs"]["update"];
  ASSERT_TRUE(update.contains("content"));
  auto dialog = make();
  const QString bar = dialog->progress_bar()->styleSheet();
  // The expected colours are read from the theme itself, so recolouring it does not break these
  // checks.
  EXPECT_TRUE(bar.contains(QString::fromStdString(update["content"]["progress_bg"].get<std::string>())));
  EXPECT_TRUE(bar.contains(QString::fromStdString(update["content"]["progress_chunk"].get<std::string>())));
  // This is the fallback blue of the test above; finding it would mean the theme's value was not
  // reached.
  EXPECT_FALSE(bar.contains("#3b82f6"));
  const QString later = dialog->cancel_button()->styleSheet();
  EXPECT_TRUE(later.contains("border: 1px solid #"));
  // A whole border given where a colour belongs would produce "1px solid 1px solid ...", which
  // contains this text.
  EXPECT_FALSE(later.contains("solid 1px"));
}

TEST_F(UpdateDialogTest, DownloadShowsProgressThenHandsOver) {
  script.result = "/tmp/quorvel_update_x/update_package.zip";
  script.progress_to_send = {{100, 1000}, {999, 1000}};
  auto dialog = make();
  // Set before the click, so the worker cannot finish while the checks below look at the running
  // state.
  script.hold = true;
  dialog->update_button()->click();
  EXPECT_FALSE(dialog->update_button()->isEnabled());
  EXPECT_FALSE(dialog->cancel_button()->isEnabled());
  EXPECT_FALSE(dialog->progress_bar()->isHidden());
  EXPECT_EQ(dialog->progress_bar()->value(), 0);
  script.hold = false;
  wait_for_worker(*dialog);
  // 999 of 1000 is 99.9 percent, which is cut to 99 and not rounded up to 100.
  EXPECT_EQ(dialog->progress_bar()->value(), 99);
  EXPECT_EQ(script.urls, std::vector<std::string>{"http://x/pkg.zip"});
  EXPECT_EQ(script.performed, std::vector<std::string>{*script.result});
}

TEST_F(UpdateDialogTest, AHandOverThatComesBackSaysWhyAndTheOfferWorksAgain) {
  script.result = "/tmp/quorvel_update_x/update_package.zip";
  script.hand_off_reason = "The update could not be installed: Updater executable not found: /opt/q/QuorvelUpdater";
  auto dialog = make();
  dialog->update_button()->click();
  wait_for_worker(*dialog);
  EXPECT_EQ(script.performed.size(), 1u);
  EXPECT_FALSE(dialog->status_label()->isHidden());
  EXPECT_EQ(dialog->status_label()->text().toStdString(), script.hand_off_reason);
  EXPECT_TRUE(dialog->update_button()->isEnabled());
  EXPECT_TRUE(dialog->cancel_button()->isEnabled());
  EXPECT_TRUE(dialog->progress_bar()->isHidden());
  // Taken again: the reason goes while the new attempt runs.
  script.hold = true;
  dialog->update_button()->click();
  EXPECT_TRUE(dialog->status_label()->isHidden());
  script.hold = false;
  wait_for_worker(*dialog);
  EXPECT_EQ(script.performed.size(), 2u);
}

TEST_F(UpdateDialogTest, ProgressPercentRules) {
  auto dialog = make();
  dialog->update_progress(50, 200);
  EXPECT_EQ(dialog->progress_bar()->value(), 25);
  dialog->update_progress(10, 0);  // unknown total: unchanged
  EXPECT_EQ(dialog->progress_bar()->value(), 25);
  // 300 of 200 would be 150 percent, outside the bar's range of 0 to 100.
  dialog->update_progress(300, 200);  // over 100: the bar keeps its value
  EXPECT_EQ(dialog->progress_bar()->value(), 25);
  dialog->update_progress(999, 1000);
  EXPECT_EQ(dialog->progress_bar()->value(), 99);
}

TEST_F(UpdateDialogTest, FailedDownloadIsReportedAndTheOfferWorksAgain) {
  script.result = std::nullopt;
  auto dialog = make();
  QString box_title, box_text;
  // Must be set up before the start: the message box runs its own event loop and holds the UI
  // thread until this step accepts it.
  when_modal([&](QWidget* box) {
    auto* message = qobject_cast<QMessageBox*>(box);
    ASSERT_NE(message, nullptr);
    box_title = message->windowTitle();
    box_text = message->text();
    EXPECT_EQ(message->icon(), QMessageBox::Critical);
    message->accept();
  });
  dialog->start_update();
  wait_for_worker(*dialog);
  // The offer is usable again only after the box is closed, so this wait covers the box as well as
  // the worker.
  QTRY_VERIFY(dialog->update_button()->isEnabled());
  EXPECT_EQ(box_title, "Update Failed");
  EXPECT_EQ(box_text, "Failed to download the update package.");
  EXPECT_TRUE(dialog->cancel_button()->isEnabled());
  EXPECT_TRUE(dialog->progress_bar()->isHidden());
  EXPECT_TRUE(script.performed.empty());

  // A retry starts a fresh worker from 0.
  // Guarded: the fresh worker may take the old one's freed address.
  QPointer<DownloadThread> first = dialog->download_thread();
  // Puts the bar at 50, so that the 0 expected after the restart proves a reset.
  dialog->update_progress(1, 2);
  script.result = "/tmp/p.zip";
  script.hold = true;
  dialog->start_update();
  // Either the first worker has been deleted, which empties the guarded pointer, or it still
  // exists and the dialog holds a different one.
  EXPECT_TRUE(first.isNull() || first.data() != dialog->download_thread());
  EXPECT_EQ(dialog->progress_bar()->value(), 0);
  script.hold = false;
  wait_for_worker(*dialog);
  EXPECT_EQ(script.performed, std::vector<std::string>{"/tmp/p.zip"});
}

TEST_F(UpdateDialogTest, AnOfferWithoutAnAddressSaysSoInTheFailureBox) {
  UpdateDialog dialog("1.0.0", "2.0.0", "notes", "");
  // Replaces the script with a service made from an offer that holds a version and nothing else.
  dialog.set_service_factory(ui::make_update_service_factory(ordered_json{{"version", "2.0.0"}}));
  QString box_text;
  when_modal([&](QWidget* box) {
    box_text = qobject_cast<QMessageBox*>(box)->text();
    qobject_cast<QMessageBox*>(box)->accept();
  });
  dialog.start_update();
  QTRY_VERIFY_WITH_TIMEOUT(dialog.update_button()->isEnabled(), 20000);
  // The worker's reason follows the general message after a blank line. The scripted failure above
  // gives no reason, so its box shows the first sentence only.
  EXPECT_EQ(box_text, "Failed to download the update package.\n\nNo download URL found.");
}

TEST_F(UpdateDialogTest, LaterClosesWithoutStartingAnything) {
  auto dialog = make();
  // The click has to come from inside the event loop of `exec()`, which does not return until the
  // dialog closes.
  when_modal([](QWidget* box) {
    button_with_text(box, "Later")->click();
  });
  EXPECT_EQ(dialog->exec(), QDialog::Rejected);
  EXPECT_EQ(dialog->download_thread(), nullptr);
  EXPECT_TRUE(script.urls.empty());
}

TEST_F(UpdateDialogTest, EscapeDuringTheDownloadStillHandsOver) {
  script.result = "/tmp/p.zip";
  auto dialog = make();
  script.hold = true;
  when_modal([&](QWidget* box) {
    dialog->start_update();
    // Escape ends `exec()` while the download is held. The dialog object lives on until the test
    // ends, so the worker can still report to it.
    QTest::keyClick(box, Qt::Key_Escape);
  });
  EXPECT_EQ(dialog->exec(), QDialog::Rejected);
  script.hold = false;
  wait_for_worker(*dialog);
  EXPECT_EQ(script.performed, std::vector<std::string>{"/tmp/p.zip"});
}

TEST_F(UpdateDialogTest, DraggingTheBodyMovesTheDialog) {
  auto dialog = make();
  dialog->move(100, 100);
  dialog->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
  // Read once the window is exposed, because the window system may not have placed it exactly at
  // the requested point.
  const QPoint start = dialog->pos();
  // Moves carry the left button as held (a move without buttons never
  // reaches a widget that does not track the mouse); the dialog does not look.
  auto send = [&](QEvent::Type type, Qt::MouseButton button, QPoint global) {
    const Qt::MouseButtons held = type == QEvent::MouseMove ? Qt::LeftButton : button;
    // The local position is worked out at each send, since the dialog moves between events while
    // the global points stay fixed.
    QMouseEvent event(type, QPointF(dialog->mapFromGlobal(global)), QPointF(global),
                      type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog.get(), &event);
  };
  const QPoint grab = dialog->mapToGlobal(QPoint(30, 30));
  send(QEvent::MouseMove, Qt::NoButton, grab + QPoint(50, 0));  // no press yet
  EXPECT_EQ(dialog->pos(), start);
  // A press of the right button must not begin a drag, so the move after it changes nothing and no
  // old position is kept.
  send(QEvent::MouseButtonPress, Qt::RightButton, grab);
  send(QEvent::MouseMove, Qt::NoButton, grab + QPoint(50, 0));
  EXPECT_EQ(dialog->pos(), start);
  EXPECT_FALSE(dialog->old_pos().has_value());

  send(QEvent::MouseButtonPress, Qt::LeftButton, grab);
  send(QEvent::MouseMove, Qt::NoButton, grab + QPoint(40, 25));
  // The dialog follows the pointer one to one: 40 to the right and 25 down from where it was
  // grabbed.
  EXPECT_EQ(dialog->pos(), start + QPoint(40, 25));
  send(QEvent::MouseButtonRelease, Qt::LeftButton, grab + QPoint(40, 25));
  EXPECT_FALSE(dialog->old_pos().has_value());
  // After the release the pointer moves on, but the dialog stays where it was dropped.
  send(QEvent::MouseMove, Qt::NoButton, grab + QPoint(90, 90));
  EXPECT_EQ(dialog->pos(), start + QPoint(40, 25));
}

}  // namespace
}  // namespace quorvel::testing
