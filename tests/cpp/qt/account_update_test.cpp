// Application updates against the fake web service (UPDATE_SERVER_URL is its
// "/updates") and a folder source: the check and its usage event, the
// verified download (size, sha256, detached signature under a key pair this
// test makes), the hand-off to a stand-in updater that records its command
// line, and the assembled editor offering an update at start-up (this program
// started again as the editor).

#include <pybind11/embed.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>
#include <fstream>
#include <set>
#include <sys/stat.h>

#include "../ui/ui_test_support.h"
#include "account_test_support.h"
#include "foundation/constants.h"
#include "foundation/hex.h"
#include "foundation/python_runtime.h"
#include "private_environment.h"
#include "services/security/signature_verifier.h"
#include "services/update_manager.h"
#include "test_api_client.h"
#include "ui/shell/main_window.h"
#include "ui/updates/update_check.h"
#include "ui/updates/update_dialog.h"

using namespace quorvel;
using namespace quorvel::testing;
namespace fs = std::filesystem;

namespace {

// A package and its signature, and the description that vouches for them.
struct Package {
  // The raw bytes, covering values from 0 to 250, so a body is not text and may hold nul bytes.
  std::string body;
  // The detached signature over body, as raw bytes. It is turned into base64 for the fake's
  // replies, but folder_source writes it to disk as it is.
  std::string signature;
  std::string sha256;
};
// Each call writes over the same package.bin, which does no harm because the returned Package
// holds its own copies. The bytes depend on size alone, so two packages differ only when their
// sizes do. The default of 40000 has to stay above the 10000 and 20000 that download_table uses as
// limits.
Package make_package(const SigningKeys& keys, const fs::path& scratch, size_t size = 40000) {
  Package p;
  p.body.resize(size);
  // A fixed pattern that repeats after 251 bytes: index 0 gives 0, 1 gives 31, 8 gives 248 and 9
  // wraps to 28.
  for (size_t i = 0; i < size; ++i) p.body[i] = char(i * 31 % 251);
  const fs::path file = scratch / "package.bin";
  // The file has to be written first, since both the signature and the digest are made from it and
  // not from the string.
  write_text(file, p.body);
  p.signature = keys.sign(file);
  p.sha256 = hex_digest(file);
  return p;
}

// Package bytes travel inside a JSON rule, and the JSON library throws when it dumps a string that
// is not valid UTF-8, so they are encoded first.
std::string b64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

// A stand-in updater: writes each argument on a line of `record`.
fs::path make_updater(const fs::path& folder, const fs::path& record) {
  const fs::path updater = folder / "QuorvelUpdater";
  // The script writes to a ".part" file and then renames it, so once the record exists it is
  // complete, and a test may read it as soon as it sees it. printf repeats its format for each
  // argument, giving one line apiece. The path stands in single quotes in the script, so it must
  // not hold one itself.
  write_text(updater, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".part'\nmv '" + record.string() +
                          ".part' '" + record.string() + "'\n");
  // The script is started as a program, so it needs the execute bit.
  fs::permissions(updater, fs::perms::owner_all);
  return updater;
}

// A missing record gives an empty list. An argument that held a newline would come back as two
// entries.
std::vector<std::string> recorded_lines(const fs::path& record) {
  std::vector<std::string> lines;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

fs::path download_folder() { return constants().USER_DATA_PATH / "updates" / "download"; }

// Counts the direct entries, subfolders included. A folder that does not exist counts as 0, so a
// download that failed before creating it also passes the "no file left" checks.
size_t files_in(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return 0;
  return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// ---- the editor, started again ----------------------------------------------------------

class Edit : public QUndoCommand {
 public:
  // QUndoStack::push calls redo at once. Doing nothing here is enough, because the pushed command
  // alone makes the stack no longer clean.
  void redo() override {}
  void undo() override {}
};

// Plays the editor in the child process and returns its exit code: 1 when start-up failed, 5 when
// Cancel kept it running, otherwise the status the update hand-off passes to the exit callback.
// Only the mode "unsaved" changes the run; any other text gives an editor without edits.
int editor_child(const QByteArray& mode) {
  // Declared before the window, so it is destroyed after it.
  PrivateEnvironment environment;
  ui::set_plugin_installer_layout(environment.layout);
  const fs::path scratch = qEnvironmentVariable("QUORVEL_UPDATE_SCRATCH").toStdString();
  // Set before the window is built, because the update thread is already expected to run right
  // after that. The key is the copy the parent test put in the scratch folder, as this process has
  // no key pair of its own. The callback ends the event loop below, which turns the updater's
  // status into the exit code.
  set_update_installation(UpdateInstallation{scratch / "bin", scratch / "public.pem",
                                             [](int status) { QCoreApplication::exit(status); }});
  // The test interface's health route shows the editor answering.
  qputenv("QUORVEL_TEST_MODE", "1");
  // Also has to be in place before the window is built. The port is not fixed here; it is read
  // back from the server below.
  ui::set_testing_server_factory(
      [](ui::MainWindow& main_window) { return std::make_unique<testing::TestingApiServer>(main_window, 0); });
  QElapsedTimer built;
  built.start();
  ui::MainWindow window;
  window.show();
  // The cast gives null if the window has no such server. Port 0 is then asked, so the case ends
  // as a failed health check instead of a null dereference.
  const auto* server = dynamic_cast<testing::TestingApiServer*>(window.testing_server());
  const test_api::Answer health = test_api::request(server ? server->port() : 0, "GET", "/api/health");
  // Built, shown and answering while the update description is still on its
  // way (the fake holds it back for most of the check's 10 s idle limit).
  if (health.status != 200 || !window.update_thread() ||
      !window.update_thread()->isRunning()) {
    std::printf("FAIL: start-up waited for the update check (health %d after %lld ms)\n", health.status,
                static_cast<long long>(built.elapsed()));
    return 1;
  }
  // The edit is pushed before the event loop runs, so it is there before the poll can click the
  // update button.
  if (mode == "unsaved") window.stack().push(new Edit());
  // The dialogs seen so far. The set serves both to click each one once and to count them for the
  // DIALOGS line.
  std::set<QWidget*> dialogs;
  bool cancelled = false;
  // Polling finds the dialogs wherever they are opened from, since a timer also fires in the
  // nested event loop that a modal dialog runs.
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<ui::UpdateDialog*>(modal)) {
      // insert reports true only the first time, so a dialog that stays open over many 50 ms ticks
      // is clicked once.
      if (dialogs.insert(dialog).second) dialog->update_button()->click();
    } else if (modal && mode == "unsaved" && !cancelled) {
      // A modal window without a Cancel button is left alone and looked at again on the next tick.
      if (QPushButton* cancel = button_with_text(modal, "Cancel")) {
        // Set before the click, so that later ticks neither cancel again nor start a second timer.
        cancelled = true;
        cancel->click();
        // Kept running: the updater was not started.
        QTimer::singleShot(3000, [] {
          std::puts("KEPT RUNNING");
          // 5 differs from the 0 of a hand-off and the 1 of a failed start. Had the updater been
          // started within the three seconds, its callback would have ended the loop first with
          // its own status.
          QCoreApplication::exit(5);
        });
      }
    }
  });
  poll.start();
  const int status = QApplication::exec();
  // Printed after the loop, so it appears however the loop ended. The parent test looks for a
  // count of 1.
  std::printf("DIALOGS %zu\n", dialogs.size());
  return status;
}

}  // namespace

// QtTest runs the slots in the order they are declared, with init before each test. The tables
// call init again for every row, so request counts start from nothing each time. The update
// installation is state of the whole process: a test that changes it has to put back the one from
// initTestCase. Q_OBJECT in a .cpp file needs the .moc include at the end.
class AccountUpdateTest : public QObject {
  Q_OBJECT
  Fake fake_;
  // One key pair signs every package here, and its public half is what the update manager is given
  // to verify with.
  SigningKeys keys_;
  QTemporaryDir scratch_dir_;
  fs::path scratch_;

  // Version 9.0.0 lies above the running 0.1.0, so a check offers it. The size and digest are
  // those of p; download_table then alters them per row. The url may also be a path relative to an
  // update folder, as in folder_source.
  ordered_json description(const Package& p, const std::string& url) {
    return {{"version", "9.0.0"}, {"release_notes", "Faster."}, {"download_url_linux", url},
            {"size", p.body.size()}, {"sha256", p.sha256}};
  }
  // The signature is served under the package's own path with ".sig" added.
  void serve_package(const std::string& path, const Package& p) {
    fake_.reply({{"method", "GET"}, {"path", path}, {"body_b64", b64(p.body)}});
    fake_.reply({{"method", "GET"}, {"path", path + ".sig"}, {"body_b64", b64(p.signature)}});
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(fake_.available(), "run under tests/fakes/run_with_fake_service.py");
    QVERIFY(keys_.make());
    scratch_ = scratch_dir_.path().toStdString();
    // The exit callback does nothing, so a hand-off cannot end the test process.
    set_update_installation(UpdateInstallation{scratch_ / "bin", keys_.public_key(), [](int) {}});
  }

  void cleanupTestCase() { set_update_installation(std::nullopt); }

  void init() {
    fake_.reset();
    // Has to follow the reset, which would otherwise drop this rule too.
    fake_.reply_json("POST", "/api/v1/analytics/track", json::object());
  }

  // One table of update descriptions: the result, the usage event, and one
  // request with a fresh t per check.
  void check_table() {
    // The rows below are written relative to 0.1.0, so a change of the program's version fails
    // here first and calls for new rows.
    QCOMPARE(QString::fromStdString(constants().VERSION), QString("0.1.0"));
    struct Row {
      const char* name;
      ordered_json document;
      bool available;
      const char* version;  // as returned
      const char* notes;
      int event;            // -1: no event, else update_available
      const char* printed;  // a line the check prints, or null
      const char* address;  // _get_download_url afterwards, or null
    };
    // Missing parts count as zero, so "0.1" equals 0.1.0, and leading "v"s are dropped for
    // comparing but kept in the result, as "vv0.2" shows. A version text that cannot be parsed
    // counts as no update and still sends the event, while a description without a version text
    // sends none. The download address is kept even when the version is missing, and an empty
    // Linux address falls back to the general one.
    const Row rows[] = {
        {"newer", {{"version", "0.2.0"}, {"release_notes", "N"}, {"download_url", "A"}}, true, "0.2.0", "N", 1, nullptr, "A"},
        {"equal", {{"version", "0.1.0"}}, false, nullptr, nullptr, 0, nullptr, nullptr},
        {"equal once padded", {{"version", "0.1"}}, false, nullptr, nullptr, 0, nullptr, nullptr},
        {"older", {{"version", "0.0.9"}}, false, nullptr, nullptr, 0, nullptr, nullptr},
        {"numbers, not text", {{"version", "0.10.0"}}, true, "0.10.0", "", 1, nullptr, nullptr},
        {"v-prefixed", {{"version", "vv0.2"}}, true, "vv0.2", "", 1, nullptr, nullptr},
        {"non-numeric part", {{"version", "0.2.0-beta"}}, false, nullptr, nullptr, 0,
         "Error parsing version strings: current=0.1.0, latest=0.2.0-beta", nullptr},
        {"capital V", {{"version", "V0.2"}}, false, nullptr, nullptr, 0, "Error parsing version strings: ", nullptr},
        {"not an object", ordered_json::array({1, 2}), false, nullptr, nullptr, -1, "Error checking for updates: ", nullptr},
        {"no version", {{"release_notes", "x"}, {"download_url", "A"}}, false, nullptr, nullptr, -1, nullptr, "A"},
        {"version not text", {{"version", 2}}, false, nullptr, nullptr, -1, "Error checking for updates: ", nullptr},
        {"Linux key preferred", {{"version", "1.0"}, {"download_url_linux", "L"}, {"download_url", "A"}}, true, "1.0",
         "", 1, nullptr, "L"},
        {"empty Linux key", {{"version", "1.0"}, {"download_url_linux", ""}, {"download_url", "A"}}, true, "1.0", "", 1,
         nullptr, "A"},
        {"empty description", ordered_json::object(), false, nullptr, nullptr, -1, nullptr, nullptr},
    };
    for (const Row& row : rows) {
      init();
      QVERIFY(fake_.reply({{"method", "GET"}, {"path", "/updates/version.json"}, {"json", row.document}}));
      StdoutCapture output;
      // A new manager for each row, so the address checked below can only come from this row's
      // description.
      UpdateManager manager;
      const UpdateCheckResult result = manager.check_for_updates();
      // Stopped before the checks, so that standard output is restored when QtTest reports a
      // failure.
      const std::string printed = output.stop();
      QVERIFY2(result.update_available == row.available, row.name);
      // The result names a version only when there is an update, unlike the event, which carries
      // the described version either way.
      QCOMPARE(result.latest_version.has_value(), row.version != nullptr);
      if (row.version) QCOMPARE(QString::fromStdString(*result.latest_version), QString(row.version));
      if (row.notes) QCOMPARE(QString::fromStdString(*result.release_notes), QString(row.notes));
      if (row.printed) QVERIFY2(printed.find(row.printed) != std::string::npos, printed.c_str());
      const auto address = manager._get_download_url();
      QVERIFY2(address.has_value() == (row.address != nullptr), row.name);
      if (row.address) QCOMPARE(QString::fromStdString(*address), QString(row.address));

      const auto gets = fake_.requests_to("/updates/version.json");
      QCOMPARE(int(gets.size()), 1);
      QVERIFY(QRegularExpression("^t=[0-9a-f]{8}$").match(QString::fromStdString(gets[0]["query"])).hasMatch());
      QVERIFY(!Fake::header(gets[0], "Authorization"));
      if (row.event >= 0) {
        // The event may be recorded after the check has returned, so it is waited for.
        QVERIFY2(wait_until([&] { return !fake_.events_named("desktop_update_check").empty(); }), row.name);
        const json props = fake_.events_named("desktop_update_check")[0]["properties"];
        QStringList keys;
        for (const auto& item : props.items()) keys << QString::fromStdString(item.key());
        // The JSON type keeps the order in which keys were sent. The first four properties are
        // skipped; the check's own three have to follow them in just this order, with nothing
        // after.
        QCOMPARE(keys.mid(4), (QStringList{"current_version", "latest_version", "update_available"}));
        QVERIFY(props["current_version"] == "0.1.0");
        QVERIFY(props["latest_version"] == row.document["version"]);
        QVERIFY2(props["update_available"] == bool(row.event), row.name);
      } else {
        // There is nothing to wait for when no event is expected, so an event sent by mistake gets
        // 300 ms to arrive.
        QTest::qWait(300);
        QVERIFY2(fake_.events_named("desktop_update_check").empty(), row.name);
      }
    }
  }

  void a_failed_check_keeps_the_earlier_description() {
    // The newest matching rule answers first.
    QVERIFY(fake_.reply_json("GET", "/updates/version.json", {{"detail", "down"}}, 503));
    // Added last, so it answers first, and "times" 1 uses it up: the first check gets version 0.2,
    // the second falls through to the 503 rule.
    QVERIFY(fake_.reply({{"method", "GET"}, {"path", "/updates/version.json"}, {"times", 1},
                         {"json", {{"version", "0.2"}, {"download_url", "A"}}}}));
    UpdateManager manager;
    QVERIFY(manager.check_for_updates().update_available);
    StdoutCapture output;
    QVERIFY(!manager.check_for_updates().update_available);
    QVERIFY(output.stop().find("Failed to fetch version data: 503 Server Error") != std::string::npos);
    // The address still comes from the first check, since the failed one leaves the stored
    // description alone.
    QCOMPARE(QString::fromStdString(*manager._get_download_url()), QString("A"));
    const auto gets = fake_.requests_to("/updates/version.json");
    QCOMPARE(int(gets.size()), 2);
    QVERIFY(gets[0]["query"] != gets[1]["query"]);
  }

  // One table of downloads: only a package that matches the description
  // in size, digest and signature comes out; no failure leaves a file.
  void download_table() {
    const Package good = make_package(keys_, scratch_);
    // Its digest and signature are genuine but belong to 1000 other bytes, which makes them
    // well-formed wrong values for the rows below.
    const Package other = make_package(keys_, scratch_, 1000);
    struct Row {
      const char* name;
      std::function<void(ordered_json&)> describe;  // changes to the description
      std::function<void()> serve;
      const char* failure;  // null: the package comes out
    };
    // The address has a dot in its version, a double extension and a query. The result must still
    // be named update_package.tar.gz, and ".sig" must go after the path, not after "build=7", to
    // reach the signature rule.
    const std::string url = fake_.url() + "/files/app-2.0.tar.gz?build=7";
    // Each failing row breaks one thing and expects its own message. With a body of 40000 bytes, a
    // promise of 40001 is found out as a mismatch, whereas a promise of 10000 is reported as a
    // body larger than described.
    const Row rows[] = {
        {"good", [](ordered_json&) {}, [&] { serve_package("/files/app-2.0.tar.gz", good); }, nullptr},
        {"wrong size", [&](ordered_json& d) { d["size"] = good.body.size() + 1; },
         [&] { serve_package("/files/app-2.0.tar.gz", good); }, "the package size does not match"},
        {"longer than promised", [&](ordered_json& d) { d["size"] = 10000; },
         [&] { serve_package("/files/app-2.0.tar.gz", good); }, "larger than the update description says"},
        {"wrong digest", [&](ordered_json& d) { d["sha256"] = other.sha256; },
         [&] { serve_package("/files/app-2.0.tar.gz", good); }, "digest does not match"},
        {"no size or digest", [](ordered_json& d) { d.erase("size"); d.erase("sha256"); },
         [&] { serve_package("/files/app-2.0.tar.gz", good); }, "gives no size and sha256"},
        {"missing signature", [](ordered_json&) {},
         [&] { fake_.reply({{"method", "GET"}, {"path", "/files/app-2.0.tar.gz"}, {"body_b64", b64(good.body)}}); },
         "404 Client Error"},
        {"wrong signature", [](ordered_json&) {},
         [&] {
           fake_.reply({{"method", "GET"}, {"path", "/files/app-2.0.tar.gz"}, {"body_b64", b64(good.body)}});
           // Signed with the right key but over the other package, so the row fails only if the
           // signature is checked against the content.
           fake_.reply({{"method", "GET"}, {"path", "/files/app-2.0.tar.gz.sig"}, {"body_b64", b64(other.signature)}});
         },
         "Invalid Signature"},
        {"broken mid-body", [](ordered_json&) {},
         [&] {
           // Set to break at 20000 bytes, half of the 40000 that the description promises.
           fake_.reply({{"method", "GET"}, {"path", "/files/app-2.0.tar.gz"}, {"body_b64", b64(good.body)},
                        {"stall_after", 20000}, {"stall", 0}});
         },
         "Download failed: "},
    };
    for (const Row& row : rows) {
      init();
      row.serve();
      UpdateManager manager;
      // The description is put in directly, without a check, and describe then alters this copy
      // only.
      manager.latest_version_data = description(good, url);
      row.describe(*manager.latest_version_data);
      std::vector<std::pair<long long, long long>> progress;
      StdoutCapture output;
      const auto package = manager.download_update(url, [&](long long r, long long t) { progress.emplace_back(r, t); });
      const std::string printed = output.stop();
      if (!row.failure) {
        QVERIFY2(package.has_value(), printed.c_str());
        QCOMPARE(QString::fromStdString(*package), QString::fromStdString((download_folder() / "update_package.tar.gz").string()));
        QVERIFY(read_text(*package) == good.body);
        // The last progress report has to be the full size on both sides, here 40000 of 40000.
        QVERIFY(progress.back() == std::make_pair((long long)good.body.size(), (long long)good.body.size()));
        struct stat info {};
        // lstat looks at the entry itself. A symbolic link shows mode 0777 on Linux, so the 0700
        // below also rules out a link in place of the folder.
        QCOMPARE(::lstat(download_folder().c_str(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0700);
        // Only the package may remain, without the signature or a partial file.
        QCOMPARE(int(files_in(download_folder())), 1);
        // Removed so that the following rows can expect an empty folder.
        fs::remove(*package);
      } else {
        QVERIFY2(!package, row.name);
        QVERIFY2(manager.last_error().find(row.failure) != std::string::npos, manager.last_error().c_str());
        QVERIFY2(printed.find("Download failed: ") != std::string::npos, printed.c_str());
        QCOMPARE(int(files_in(download_folder())), 0);
      }
    }
    // Without an address at all.
    UpdateManager nothing;
    QVERIFY(!nothing.download_update());
    QCOMPARE(QString::fromStdString(nothing.last_error()), QString("No download URL found."));
  }

  void folder_source() {
    const fs::path folder = scratch_ / "update_folder";
    const Package good = make_package(keys_, scratch_);
    write_text(folder / "pkg" / "app.zip", good.body);
    write_text(folder / "pkg" / "app.zip.sig", good.signature);
    // A real package with a valid signature, so the rows that point to it can only be refused for
    // where it lies.
    write_text(scratch_ / "outside.zip", good.body);
    write_text(scratch_ / "outside.zip.sig", good.signature);
    struct Row { const char* address; bool comes_out; const char* failure; };
    // Both "../outside.zip" and "pkg/../../outside.zip" lead to the same file beside the update
    // folder. The second starts inside the folder, so looking only for a leading ".." would let it
    // through.
    for (const Row& row : {Row{"pkg/app.zip", true, nullptr}, Row{"../outside.zip", false, "leaves the update folder"},
                           Row{"pkg/../../outside.zip", false, "leaves the update folder"},
                           Row{"pkg/absent.zip", false, "Source file not found: "}}) {
      UpdateManager manager(folder.string());
      QVERIFY(!manager.is_remote);
      manager.latest_version_data = description(good, row.address);
      std::vector<long long> progress;
      // With an empty address the manager takes the one in the description, which is the row's.
      const auto package = manager.download_update("", [&](long long r, long long) { progress.push_back(r); });
      QVERIFY2(package.has_value() == row.comes_out, row.address);
      if (package) {
        QVERIFY(read_text(*package) == good.body);
        QCOMPARE(fs::path(*package).filename().string(), std::string("update_package.zip"));
        fs::remove(*package);
      } else {
        QVERIFY2(manager.last_error().find(row.failure) != std::string::npos, manager.last_error().c_str());
      }
      QCOMPARE(int(files_in(download_folder())), 0);
    }
  }

  void hand_off_to_the_updater() {
    const fs::path record = scratch_ / "record.txt";
    fs::remove(record);
    // -1 means the exit callback has not been called.
    int ended = -1;
    // Without an updater beside the program nothing starts.
    set_update_installation(UpdateInstallation{scratch_ / "nothing-here", keys_.public_key(), [&](int s) { ended = s; }});
    StdoutCapture missing;
    QVERIFY(!UpdateManager().perform_update("/x/update_package.zip"));
    QVERIFY(missing.stop().find("Updater executable not found: ") != std::string::npos);
    QCOMPARE(ended, -1);

    make_updater(scratch_ / "bin", record);
    set_update_installation(UpdateInstallation{scratch_ / "bin", keys_.public_key(), [&](int s) { ended = s; }});
    const std::string package = (download_folder() / "update_package.zip").string();
    QVERIFY(UpdateManager().perform_update(package));
    // The callback has already run when perform_update returns, so no wait is needed, unlike for
    // the record, which another process writes.
    QCOMPARE(ended, 0);
    QVERIFY(wait_until([&] { return fs::exists(record); }));
    const std::vector<std::string> expected = {"--package",     package,
                                               "--install_dir", get_root_path().string(),
                                               "--restart_exe", fs::read_symlink("/proc/self/exe").string(),
                                               "--pid",         std::to_string(::getpid())};
    QVERIFY(recorded_lines(record) == expected);
    // The copy that ran lies in the private folder.
    QVERIFY(fs::exists(constants().USER_DATA_PATH / "updates" / "updater" / "QuorvelUpdater"));
    // The callback set above refers to the local variable ended, so it is replaced before this
    // function returns.
    set_update_installation(UpdateInstallation{scratch_ / "bin", keys_.public_key(), [](int) {}});
  }

  // The assembled editor: one check at start-up offers a newer version; the
  // dialog downloads and verifies it and hands it to the updater, and the
  // editor ends with status 0; with unsaved edits, Cancel keeps it running.
  void editor_offers_and_installs_an_update() {
    const fs::path record = scratch_ / "bin" / "record.txt";
    make_updater(scratch_ / "bin", record);
    // The child reads the key under this fixed name in the scratch folder.
    fs::copy_file(keys_.public_key(), scratch_ / "public.pem", fs::copy_options::overwrite_existing);
    const Package good = make_package(keys_, scratch_);
    QProcessEnvironment env;
    env.insert("QUORVEL_UPDATE_SCRATCH", QString::fromStdString(scratch_.string()));

    for (const char* mode : {"unsaved", "clean"}) {
      init();
      // Removes the record of an earlier run, so that one found below was written by this one.
      fs::remove(record);
      serve_package("/files/pkg.zip", good);
      QVERIFY(fake_.reply({{"method", "GET"}, {"path", "/updates/version.json"}, {"delay", 9},
                           {"json", description(good, fake_.url() + "/files/pkg.zip")}}));
      const ChildRun run = run_child(mode, env);
      QVERIFY2(run.output.contains("DIALOGS 1"), qPrintable(run.output));
      QCOMPARE(int(fake_.requests_to("/updates/version.json").size()), 1);
      QCOMPARE(int(fake_.events_named("desktop_app_launched").size()), 1);
      if (QString(mode) == "unsaved") {
        QVERIFY2(run.output.contains("KEPT RUNNING") && run.exit_code == 5, qPrintable(run.output));
        // Gives an updater started by mistake time to write its record before the check that there
        // is none.
        QTest::qWait(500);
        QVERIFY(!fs::exists(record));
      } else {
        QVERIFY2(run.exit_code == 0, qPrintable(run.output));
        // The child may end before the updater it started has written the record.
        QVERIFY(wait_until([&] { return fs::exists(record); }));
        const auto lines = recorded_lines(record);
        // Four options, each followed by its value.
        QCOMPARE(int(lines.size()), 8);
        QVERIFY(lines[0] == "--package" && lines[1] == (download_folder() / "update_package.zip").string());
        QVERIFY(lines[2] == "--install_dir" && lines[3] == get_root_path().string());
        QVERIFY(lines[4] == "--restart_exe" && lines[5] == fs::read_symlink("/proc/self/exe").string());
        // The process to be replaced is the child editor, so its pid is expected here and not that
        // of this test.
        QVERIFY(lines[6] == "--pid" && lines[7] == std::to_string(run.pid));
      }
    }
  }
};

// Started plainly, the program runs the tests; with QUORVEL_ACCOUNT_CHILD set, as run_child does,
// it runs editor_child instead.
int main(int argc, char** argv) { return account_program_main<AccountUpdateTest>(argc, argv, editor_child); }

#include "account_update_test.moc"
