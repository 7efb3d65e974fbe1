// The plug-in manager against the fake web service, with real folders, a
// real installer and archives signed here: the catalogue's answers, the
// classification of records, ids from outside, the grid, the one version
// order, installs and the window's end while one runs, the manifest request
// of a Download button, the metadata file and Delete.

#include <pybind11/embed.h>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <fstream>

#include "account_test_support.h"
#include "foundation/constants.h"
#include "foundation/python_runtime.h"
#include "foundation/secure_storage.h"
#include "qt_test_main.h"
#include "services/auth_session.h"
#include "services/plugin_installer.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/chrome/progress_indicator.h"
#include "ui/plugins/loading_spinner.h"
#include "ui/plugins/plugin_card.h"
#include "ui/plugins/plugin_fetcher_thread.h"
#include "ui/plugins/plugin_list_widget.h"
#include "ui/plugins/plugin_manager_dialog.h"
#include "ui/plugins/plugin_update_checker_thread.h"
#include "ui/shell/main_window.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::plugin_manager;
using quorvel::testing::Fake;
using quorvel::testing::read_text;
using quorvel::testing::write_text;
using quorvel::testing::wait_until;
using json = nlohmann::ordered_json;

namespace {

// Runs the plug-in manager's tabs, cards, worker threads and window against a fake web service and
// real temporary folders. init() builds a fresh folder tree, keyring and AuthManager for each
// test, and setup() copies the folders and the installer factory into what a widget receives.
// Tests click real buttons and wait for signals, while Boxes answers the message boxes and Gate
// holds an installation at a chosen step. cleanup() opens the gate, waits for the workers, then
// drops the sign-in service and the folders, in that order.
class MemoryKeyring : public Keyring {
 public:
  void store(const std::string& s, const std::string& u, const std::string& v) override { entries[s + "/" + u] = v; }
  // An unknown pair gives nullopt and not an empty string, so a stored empty value can be told
  // from a missing one.
  std::optional<std::string> read(const std::string& s, const std::string& u) override {
    auto it = entries.find(s + "/" + u);
    return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void remove(const std::string& s, const std::string& u) override { entries.erase(s + "/" + u); }
  // Keyed by service and user joined with a slash; storing the same pair again replaces the value.
  std::map<std::string, std::string> entries;
};

// The command goes through a shell, which is why callers put paths in single quotes. The result is
// the raw status of std::system, and callers compare it with 0.
int run(const std::string& command) { return std::system(command.c_str()); }

// Answers every themed message box that opens: records its texts and presses
// `answer` (or closes it when it has no such button).
class Boxes : public QObject {
 public:
  // One entry per box in the order they were found, holding its non-empty label texts joined by "
  // | ".
  QStringList seen;
  // Read when a box is found, so a test can change it between two clicks to answer the next box
  // differently.
  QString answer = "OK";

  Boxes() {
    // A timer also fires inside the event loop of a modal box, so a box that blocks the click
    // which opened it is still answered.
    timer_.setInterval(30);
    connect(&timer_, &QTimer::timeout, this, [this] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<CustomMessageBox*>(w);
        // Marked on the box itself: a later box may take a gone box's address.
        if (!box || !box->isVisible() || box->property("answered").toBool()) continue;
        // Set before the box is answered, because the box may still be visible at the next tick
        // and would be recorded twice.
        box->setProperty("answered", true);
        QStringList texts;
        for (QLabel* label : box->findChildren<QLabel*>())
          if (!label->text().isEmpty()) texts << label->text();
        // The texts are recorded before the button is pressed, so saw() can be true while the box
        // is still closing.
        seen << texts.join(" | ");
        QPushButton* press = nullptr;
        for (QPushButton* b : box->findChildren<QPushButton*>())
          if (b->text() == answer || (answer == "OK" && b->text() == "OK")) press = b;
        QPointer<CustomMessageBox> guard(box);
        // The press is put off to the next turn of the event loop, so no box closes while the
        // top-level widgets are being walked. The box is the timer's context and the guard is
        // checked again, since it may have gone by then.
        QTimer::singleShot(0, box, [guard, press] {
          if (!guard) return;
          if (press) press->click(); else guard->reject();
        });
      }
    });
    timer_.start();
  }
  // Searches every box since this object was made, not just the latest. A test that expects the
  // same text twice has to count `seen` instead.
  bool saw(const QString& part) const {
    for (const QString& s : seen)
      if (s.contains(part)) return true;
    return false;
  }

 private:
  QTimer timer_;
};

// A gate an installer step waits at until the test opens it.
struct Gate {
  // Atomic because the installer's step waits on one thread while the test opens the gate from
  // another.
  std::atomic<bool> open{false};
  // Stays true once set, so the test can wait for it without having to catch the moment.
  std::atomic<bool> reached{false};
  void wait() {
    reached = true;
    while (!open) QThread::msleep(10);
  }
};

}  // namespace

class PluginManagerTest : public QObject {
  Q_OBJECT

  Fake fake_;
  // Replaced in init() for each test, so nothing a test installs or downloads is seen by the next.
  std::unique_ptr<QTemporaryDir> tmp_;
  // Lives as long as the test object: the key pair is generated once and serves every test.
  QTemporaryDir keys_;
  fs::path root_, private_key_, public_key_;
  std::shared_ptr<MemoryKeyring> keyring_;
  std::unique_ptr<AuthManager> auth_;
  // Null unless a test sets it, and then installations run straight through. setup() captures it
  // by value, so it must be set before setup() is called.
  std::shared_ptr<Gate> gate_;
  PluginFolders folders_;
  RunLayout layout_;

  // `change` works on the setup's own copy of the folders, so a test can redirect one widget
  // without touching folders_. The layout and the gate are captured by value too, which lets an
  // installer outlive the members.
  SetupPtr setup(std::function<void(PluginFolders&)> change = nullptr) {
    auto s = std::make_shared<PluginManagerSetup>();
    s->folders = folders_;
    if (change) change(s->folders);
    // A plain pointer: the AuthManager must outlive every widget and worker that uses this setup,
    // and a test that replaces auth_ has to do so before calling setup().
    s->auth_manager = auth_.get();
    RunLayout layout = layout_;
    std::shared_ptr<Gate> gate = gate_;
    s->make_installer = [layout, gate](const fs::path& plugins_root) {
      auto installer = std::make_unique<PluginInstaller>(plugins_root, layout);
      installer->set_test_hook([gate](const std::string& step, const fs::path&) {
        // Holds the installation at this one step; the other steps pass through the hook without
        // waiting.
        if (step == "verified" && gate) gate->wait();
      });
      return installer;
    };
    return s;
  }

  // A signed archive <id>.zip holding pkg_<package> (and its .sig) in
  // `folder`, with `extra` files of the package (name -> text).
  fs::path signed_archive(const fs::path& folder, const std::string& id, const std::string& package,
                          const json& extra = json::object()) {
    // For id "s1" and package "signed_tool" the result is s1.zip holding
    // pkg_signed_tool/nodes.json, with s1.zip.sig beside it. Id and package name are independent,
    // which lets a test name a folder after another plug-in.
    const fs::path archive = folder / (id + ".zip");
    fs::create_directories(folder);
    const std::string script =
        "import json,zipfile,sys\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr(sys.argv[2] + '/nodes.json', '{\"version\": \"1.0\", \"nodes\": []}')\n"
        "    for name, text in json.load(open(sys.argv[3])).items(): z.writestr(sys.argv[2] + '/' + name, text)\n";
    write_text(root_ / "zip.py", script);
    // Handed over as a file, so that the quotes inside the extra texts never reach the shell.
    write_text(root_ / "extra.json", extra.dump());
    // QCOMPARE leaves its function with a bare return, which does not compile in a function
    // returning a path; the lambda gives it one. A failure is recorded, but the function still
    // goes on and returns the path.
    [&] {
      QCOMPARE(run("/usr/bin/python3 '" + (root_ / "zip.py").string() + "' '" + archive.string() + "' pkg_" + package +
                   " '" + (root_ / "extra.json").string() + "'"),
               0);
    }();
    // The signature covers the finished bytes of the archive, so this step has to follow the one
    // that writes the zip.
    [&] {
      QCOMPARE(run("openssl dgst -sha256 -sign '" + private_key_.string() + "' -out '" + archive.string() + ".sig' '" +
                   archive.string() + "'"),
               0);
    }();
    return archive;
  }

  // A plain prefix match. With the trailing slash, "/api/v1/plugins/" finds the requests about
  // single plug-ins and leaves out the catalogue request itself.
  std::vector<json> requests_to(const std::string& prefix) {
    std::vector<json> out;
    for (const json& r : fake_.requests())
      if (r["path"].get<std::string>().starts_with(prefix)) out.push_back(r);
    return out;
  }

  // Page 1 is the loading page. Both conditions are needed: the page shows that the answer has
  // been used, the thread that no request is still running.
  static bool fetched(PluginListWidget& tab) {
    return tab.stack()->currentIndex() != 1 && (!tab.fetcher_thread() || tab.fetcher_thread()->isFinished());
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(fake_.available(), "needs the fake web service around the test");
    QVERIFY(keys_.isValid());
    private_key_ = keys_.filePath("private.pem").toStdString();
    public_key_ = keys_.filePath("public.pem").toStdString();
    // The shell command is silent about its progress but its status is still checked; without keys
    // no archive could be signed.
    QCOMPARE(run("openssl genrsa -out '" + private_key_.string() + "' 2048 2>/dev/null"), 0);
    QCOMPARE(run("openssl rsa -in '" + private_key_.string() + "' -pubout -out '" + public_key_.string() +
                 "' 2>/dev/null"),
             0);
  }

  void init() {
    fake_.reset();
    tmp_ = std::make_unique<QTemporaryDir>();
    root_ = tmp_->path().toStdString();
    const fs::path install = root_ / "install";
    write_text(install / "Quorvel" / "utils" / "uv" / "pyproject.toml",
          "[project]\nname = \"rt\"\nrequires-python = \">=3.11\"\ndependencies = []\n");
    fs::create_directories(install / "keys");
    // The installation gets the public half of the key that signed_archive() signs with, so the
    // installer can verify those archives.
    fs::copy_file(public_key_, install / "keys" / "public_key.pem");
    layout_ = RunLayout{};
    layout_.root = install;
    layout_.user_data_path = root_ / "data";
    layout_.temp_root = root_ / "tmp";
    layout_.runtime_packaged = true;
    layout_.search_path = "";
    fs::create_directories(layout_.temp_root);
    // Starts from a default object, so a folder or switch set by an earlier test cannot remain.
    folders_ = PluginFolders{};
    folders_.user_plugins = root_ / "data" / "plugins";
    folders_.plugins = root_ / "install" / "nodes_plugins";
    folders_.bundled_plugins = root_ / "install" / "nodes_default";
    folders_.downloaded_plugins = root_ / "data" / "downloaded_plugins";
    folders_.test_plugins = root_ / "test_plugins";
    folders_.pre_release = root_ / "pre_release";
    folders_.app_version = "2026.1.0";
    // The downloads, test and pre-release folders are not created, so the widgets also meet
    // folders that do not exist.
    for (const fs::path& f : {folders_.user_plugins, folders_.plugins, folders_.bundled_plugins}) fs::create_directories(f);
    keyring_ = std::make_shared<MemoryKeyring>();
    AuthOptions options;
    options.keyring = keyring_;
    // Two seconds let the answers delayed by one second through, and turn one delayed by four into
    // a time-out.
    options.timeouts = ApiTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};
    auth_ = std::make_unique<AuthManager>(options);
    // The manager restores a session when it is made. Waiting for the end of that keeps its work
    // from mixing with what the test observes.
    QVERIFY(wait_until([&] { return !auth_->is_restoring(); }));
    gate_.reset();
  }

  void cleanup() {
    // Comes first: a worker still held at the gate would otherwise keep the wait for the workers
    // below from ending.
    if (gate_) gate_->open = true;
    QTest::qWait(50);
    // The store's workers use the sign-in service: they end before it goes.
    wait_for_store_workers();
    auth_.reset();
    tmp_.reset();
  }

  // ---- sources ----------------------------------------------------------------------------------------------

  void catalogue_answers_fill_the_marketplace_or_its_error_page() {
    struct Case {
      const char* name;
      json rule;
      bool local_test_plugins;
      // Index of the expected page: 0 is the list, 1 the loading page, 2 the error page.
      int page;
      int cards;
      const char* error_title = nullptr;  // on the error page: the connection, or the service
    };
    const json three = json::array({{{"id", "a1"}, {"name", "Alpha"}, {"version", "1.0.0"}},
                                    {{"id", "b2"}, {"name", "Beta"}, {"version", "1.0.0"}},
                                    {{"id", "c3"}, {"name", "Gamma"}, {"version", "1.0.0"}}});
    // An empty array is a valid answer with no cards, while an object or an HTML page counts as a
    // failed service. The time-out is the one case blamed on the connection. In the last row one
    // local archive is enough to show the list in spite of status 500.
    const Case cases[] = {
        {"three records", {{"json", three}}, false, 0, 3},
        {"empty array", {{"json", json::array()}}, false, 0, 0},
        {"an object", {{"json", {{"plugins", three}}}}, false, 2, 0, "Service Unavailable"},
        {"an HTML page", {{"body", "<html>maintenance</html>"}}, false, 2, 0, "Service Unavailable"},
        {"status 500", {{"status", 500}, {"json", {{"detail", "boom"}}}}, false, 2, 0, "Service Unavailable"},
        {"slower than the time-out", {{"json", three}, {"delay", 4}}, false, 2, 0, "Connection Required"},
        {"status 500 with local test archives", {{"status", 500}, {"json", json::object()}}, true, 0, 1},
    };
    for (const Case& c : cases) {
      // Drops the rule of the previous case, so each case has a single rule for the catalogue
      // path.
      fake_.reset();
      json rule = c.rule;
      rule["method"] = "GET";
      rule["path"] = "/api/v1/plugins";
      QVERIFY(fake_.reply(rule));
      // Removed for every case, because the archive of a case with local test plug-ins would
      // otherwise give later ones a card.
      fs::remove_all(folders_.test_plugins);
      if (c.local_test_plugins) write_text(folders_.test_plugins / "local_tool.zip", "zip");
      PluginListWidget tab("install", nullptr, setup([&](PluginFolders& f) { f.use_local_test_plugins = c.local_test_plugins; }));
      // Checked before the event loop has turned, so even an immediate answer cannot have replaced
      // the loading page yet.
      QCOMPARE(tab.stack()->currentIndex(), 1);  // loading while the request runs
      QVERIFY2(wait_until([&] { return fetched(tab); }), c.name);
      QVERIFY2(tab.stack()->currentIndex() == c.page, c.name);
      QVERIFY2(int(tab.cards().size()) == c.cards, c.name);
      // The tab is never shown here, so isVisible() would be false; isVisibleTo() asks whether it
      // would appear together with the tab.
      QVERIFY(tab.search_bar()->isVisibleTo(&tab));
      if (c.error_title) QCOMPARE(tab.error_title()->text(), QString(c.error_title));
    }
    // A server error says the service failed, not the connection.
    fake_.reset();
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins", json::object(), 503));
    {
      PluginListWidget failed("install", nullptr, setup());
      QVERIFY(wait_until([&] { return fetched(failed); }));
      QCOMPARE(failed.error_hint()->text(),
               QString("The plugin service failed (503 Server Error: Service Unavailable). Please try again later."));
    }
    // The error page's Retry asks again.
    fake_.reset();
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins", json::object(), 500));
    PluginListWidget tab("install", nullptr, setup());
    QVERIFY(wait_until([&] { return fetched(tab); }));
    QCOMPARE(tab.stack()->currentIndex(), 2);
    // Set without a reset, so it has to take over from the 500 rule given for the same path before
    // Retry is pressed.
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins", three));
    tab.resize(1000, 600);
    tab.show();
    auto* retry = tab.error_container()->findChild<QPushButton*>("retry_btn");
    QTest::mouseClick(retry, Qt::LeftButton);
    // The card count is part of the condition because the error page alone also satisfies
    // fetched(), before the new request has brought anything.
    QVERIFY(wait_until([&] { return fetched(tab) && tab.cards().size() == 3; }));
    QCOMPARE(tab.stack()->currentIndex(), 0);
  }

  // The spinner turns while the loading page is on screen, and wakes nobody
  // once the list or the error page has taken its place.
  void the_spinner_turns_only_while_the_loading_page_is_shown() {
    const json one = json::array({{{"id", "a1"}, {"name", "Alpha"}, {"version", "1.0.0"}}});
    // The one-second delay keeps the loading page up long enough for the window to be exposed and
    // the running timer to be seen.
    QVERIFY(fake_.reply({{"method", "GET"}, {"path", "/api/v1/plugins"}, {"json", one}, {"delay", 1}}));
    PluginListWidget tab("install", nullptr, setup());
    QVERIFY(!tab.spinner()->timer().isActive());  // not on screen yet
    tab.resize(1000, 600);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    QCOMPARE(tab.stack()->currentIndex(), 1);
    QVERIFY(tab.spinner()->timer().isActive());
    QVERIFY(wait_until([&] { return fetched(tab); }));
    QCOMPARE(tab.stack()->currentIndex(), 0);
    QVERIFY(!tab.spinner()->timer().isActive());
    // Hiding the tab must not start the timer again once it has stopped with the loading page.
    tab.hide();
    QVERIFY(!tab.spinner()->timer().isActive());
  }

  void records_are_classified_by_what_lies_in_the_folders() {
    // Installed in the user folder by name with and without "pkg_", by
    // database_id under another name; bundled; downloaded with and without
    // metadata; an update offered by the local version check.
    fs::create_directories(folders_.user_plugins / "pkg_alpha");
    fs::create_directories(folders_.user_plugins / "beta");
    // This folder carries two ids. The one in plugin_inst.json is not taken as the package's id:
    // zz9 stays available below, while g7 from manifest.json is installed.
    write_text(folders_.user_plugins / "odd_name" / "plugin_inst.json", R"({"database_id": "zz9", "version": "9.0.0"})");
    write_text(folders_.user_plugins / "odd_name" / "manifest.json", R"({"database_id": "g7", "version": "1.0.0"})");
    fs::create_directories(folders_.bundled_plugins / "pkg_core");
    write_text(folders_.downloaded_plugins / "d4.zip", "zip");
    write_text(folders_.downloaded_plugins / "d4.zip.meta.json", R"({"id": "d4", "name": "Delta", "version": "1.0.0"})");
    write_text(folders_.downloaded_plugins / "e5.zip", "zip");
    write_text(folders_.downloaded_plugins / "e5.zip.meta.json", "not json");
    write_text(folders_.downloaded_plugins / "lone.zip.sig", "sig");
    fs::create_directories(folders_.user_plugins / "_trash_old_1");
    fs::create_directories(folders_.user_plugins / "__pycache__");
    // Neither the folder nor the file is named after the id "gam", so the update cards below
    // depend on the manifest's database_id and version.
    write_text(folders_.user_plugins / "pkg_gamma" / "gamma.json", R"({"database_id": "gam", "version": "1.0.0"})");

    struct Case {
      json record;
      const char* state;
      fs::path local;
    };
    // Each record is matched against what was just laid out. "alpha" finds pkg_alpha, "beta" finds
    // the folder without prefix, and "g7" finds odd_name through its manifest although name and
    // folder differ.
    const Case cases[] = {
        {{{"id", "alpha"}, {"name", "Alpha"}}, "installed", folders_.user_plugins / "pkg_alpha"},
        {{{"id", "beta"}, {"name", "Beta"}}, "installed", folders_.user_plugins / "beta"},
        {{{"id", "g7"}, {"name", "Unrelated"}}, "installed", folders_.user_plugins / "odd_name"},
        {{{"id", "zz9"}, {"name", "Only In Inst"}}, "available", {}},
        {{{"id", "core"}, {"name", "Core"}}, "bundled", folders_.bundled_plugins / "pkg_core"},
        {{{"id", "d4"}, {"name", "Delta"}}, "downloaded", folders_.downloaded_plugins / "d4.zip"},
        {{{"id", "n0"}, {"name", "Nothing"}}, "available", {}},
    };
    for (const Case& c : cases) {
      const auto [state, local] = determine_state(folders_, "install", PluginRecord::of(c.record));
      QCOMPARE(QString::fromStdString(state), QString(c.state));
      // A record that is available has no local path, which value_or turns into the empty path of
      // the table.
      QCOMPARE(local.value_or(fs::path()), c.local);
    }
    // The Downloaded tab: a record with its metadata, an archive whose
    // metadata is no JSON listed by its file name, no signature file listed.
    PluginListWidget downloaded("downloaded", nullptr, setup());
    // Two of the files are archives, d4.zip and e5.zip. Their metadata files and lone.zip.sig make
    // no cards of their own.
    QCOMPARE(int(downloaded.cards().size()), 2);
    QCOMPARE(downloaded.cards()[0]->plugin_name() + "," + downloaded.cards()[1]->plugin_name(), QString("Delta,E5"));
    QCOMPARE(downloaded.cards()[0]->state(), QString("downloaded"));
    // The Installed tab: trash and cache folders passed over; a local version
    // older than the catalogue's makes an entry card an update offer.
    PluginListWidget installed("installed", nullptr, setup());
    QStringList names;
    for (PluginCard* card : installed.cards()) names << card->plugin_name();
    names.sort();
    // Names come from the folders when the manifest gives none: pkg_alpha becomes Alpha and
    // odd_name becomes Odd Name. pkg_core is bundled and so not listed here.
    QCOMPARE(names, (QStringList{"Alpha", "Beta", "Gamma", "Odd Name"}));
    PluginCard offer(PluginRecord::of(json{{"id", "gam"}, {"name", "Gamma"}, {"version", "2.0.0"}}), "installed",
                     nullptr, folders_.user_plugins / "pkg_gamma", std::nullopt, setup());
    // The service knows no manifest of it: the catalogue entry alone decides.
    QVERIFY(wait_until([&] { return !offer.update_check_pending(); }));
    QCOMPARE(offer.state(), QString("update_available"));
    QCOMPARE(offer.action_btn()->text(), QString("Update"));
    // The card reports the version on disk, not the 2.0.0 it offers.
    QCOMPARE(offer.version(), std::string("1.0.0"));
    // A newer version this application cannot take offers nothing: the card
    // stays installed, with the version it has.
    PluginCard too_new(
        PluginRecord::of(json{{"id", "gam"}, {"name", "Gamma"}, {"version", "3.0.0"}, {"compatibility", "2099.1.0+"}}),
        "installed", nullptr, folders_.user_plugins / "pkg_gamma", std::nullopt, setup());
    QVERIFY(wait_until([&] { return !too_new.update_check_pending(); }));
    QCOMPARE(too_new.state(), QString("installed"));
    QCOMPARE(too_new.action_btn()->text(), QString("Uninstall"));
    QCOMPARE(too_new.version(), std::string("1.0.0"));
  }

  void ids_from_outside_never_become_paths_or_requests() {
    // The current and parent folder, an empty id, a path upwards, a separator inside the id, and a
    // space that would have to be encoded in a request.
    const char* bad[] = {".", "..", "", "../x", "a/b", "a b"};
    json catalogue = json::array();
    // The offered 2.0.0 is above the 1.0.0 of the folders below, so it is the id and not the
    // version that rules these records out.
    for (const char* id : bad) catalogue.push_back({{"id", id}, {"name", std::string("Bad ") + id}, {"version", "2.0.0"}});
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins", catalogue));
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins/*", {{"versions", json::array()}}));
    // Package folders whose manifests carry bad ids, looked at by the update check.
    for (size_t k = 0; k < std::size(bad); ++k)
      write_text(folders_.user_plugins / ("pkg_m" + std::to_string(k)) / "m.json",
            json{{"database_id", bad[k]}, {"version", "1.0.0"}}.dump());

    Boxes boxes;
    PluginListWidget market("install", nullptr, setup());
    QVERIFY(wait_until([&] { return fetched(market); }));
    // Records with a bad id are still shown, one card each, but with a disabled button that says
    // why.
    QCOMPARE(int(market.cards().size()), int(std::size(bad)));
    for (PluginCard* card : market.cards()) {
      QVERIFY2(!card->id_is_valid(), card->plugin_id().c_str());
      QCOMPARE(card->action_btn()->text(), QString("Invalid plug-in id"));
      QVERIFY(!card->action_btn()->isEnabled());
      card->_handle_download_click();  // even called directly it does nothing
    }
    PluginListWidget installed("installed", nullptr, setup());
    // The tab may have no checker at all when no id is worth asking about, so a null pointer
    // counts as finished.
    QVERIFY(wait_until([&] { return !installed.update_checker() || installed.update_checker()->isFinished(); }));
    // Leaves time for a stray request to arrive before the log is read.
    QTest::qWait(300);
    // Looks at what really reached the service. The search for "%2" catches an encoded dot, slash
    // or space, as in %2E, %2F and %20, which a search for the plain characters would miss.
    for (const json& r : requests_to("/api/v1/plugins/")) {
      const std::string path = r["path"];
      QVERIFY2(path.find("..") == std::string::npos && path.find("%2") == std::string::npos &&
                   path.find(' ') == std::string::npos && path != "/api/v1/plugins/" &&
                   path.find("/./") == std::string::npos,
               path.c_str());
    }
    // Where the id "." would lead: a dot followed by ".zip.meta.json".
    QVERIFY(!fs::exists(folders_.downloaded_plugins / "..zip.meta.json"));
    // Where "../x" would lead: one folder up from the downloads, into data.
    QVERIFY(!fs::exists(root_ / "data" / "x.zip.meta.json"));
    // The look-up never answers with a root itself.
    for (const char* id : bad) QVERIFY(!find_installed_path(folders_, id, id) ||
                                       fs::path(*find_installed_path(folders_, id, id)).parent_path() != fs::path());
    QVERIFY(!find_installed_path(folders_, "", ""));
    QVERIFY(!find_installed_path(folders_, ".", "."));
    QVERIFY(!find_installed_path(folders_, "..", ".."));
    QVERIFY(boxes.seen.isEmpty());
  }

  // Whose a folder of the user plug-in folder is, the installer's record
  // says: a package that claims another plug-in's id in its manifests (or
  // names its folder after it) is neither found nor shown as that plug-in,
  // and an Uninstall of the other removes only the other's folder.
  void an_installed_folder_is_its_recorded_owners() {
    PluginInstaller installer(folders_.user_plugins, layout_);
    // The real p2 lives in pkg_real. The second package is installed as p1, but its folder is
    // pkg_p2 and two of its manifests claim the id p2, so folder name and manifests both point the
    // wrong way.
    installer.install(signed_archive(root_ / "in", "p2", "real"));
    installer.install(signed_archive(
        root_ / "in", "p1", "p2",
        {{"p2.json", R"({"id": "p1", "database_id": "p2", "version": "1.0.0", "name": "Claims P2"})"},
         {"aaa.json", R"({"database_id": "p2", "version": "9.9.9"})"}}));
    struct Case {
      const char* id;
      fs::path folder;
    };
    // Each id must lead to the folder installed under it, so p2 is found in pkg_real although a
    // folder called pkg_p2 exists.
    for (const Case& c : {Case{"p2", folders_.user_plugins / "pkg_real"}, Case{"p1", folders_.user_plugins / "pkg_p2"}}) {
      const auto [state, local] = determine_state(folders_, "install", PluginRecord::of(json{{"id", c.id}, {"name", c.id}}));
      QCOMPARE(QString::fromStdString(state), QString("installed"));
      QCOMPARE(local.value_or(fs::path()), c.folder);
    }
    Boxes boxes;
    PluginListWidget tab("installed", nullptr, setup());
    QSignalSpy uninstalled(&tab, &PluginListWidget::plugin_uninstalled);
    tab.show();
    QStringList ids;
    PluginCard* real = nullptr;
    for (PluginCard* card : tab.cards()) {
      ids << QString::fromStdString(card->plugin_id());
      if (card->plugin_id() == "p2") real = card;
    }
    ids.sort();
    // Two cards with two different ids: the claims in p1's manifests neither hide p2 nor produce a
    // second p2.
    QCOMPARE(ids, (QStringList{"p1", "p2"}));
    QVERIFY(real);
    QCOMPARE(real->plugin_path(), folders_.user_plugins / "pkg_real");
    QTest::mouseClick(real->action_btn(), Qt::LeftButton);
    QVERIFY(wait_until([&] { return uninstalled.count() == 1; }, 30000));
    QVERIFY(!fs::exists(folders_.user_plugins / "pkg_real"));
    // A file of the other package is checked as well, since the folder could remain with its
    // contents gone.
    QVERIFY(fs::exists(folders_.user_plugins / "pkg_p2" / "aaa.json"));
  }

  // ---- views ------------------------------------------------------------------------------------------------

  // One to three columns by the width, sharing it evenly (also after
  // shrinking from three), the cards of a row top-aligned.
  void grid_columns_follow_the_width() {
    for (int k = 0; k < 7; ++k) fs::create_directories(folders_.user_plugins / ("pkg_p" + std::to_string(k)));
    PluginListWidget tab("installed", nullptr, setup());
    tab.show();
    // The limits are 650 and 950, each tested at its last pixel below and its first at the limit.
    // The later widths go from three columns to one, back to three, and then down to two.
    const std::pair<int, int> cases[] = {{649, 1}, {650, 2}, {949, 2}, {950, 3}, {400, 1}, {1000, 3}, {900, 2}};
    for (const auto& [width, cols] : cases) {
      tab.resize(width, 600);
      QVERIFY(wait_until([&] { return tab.width() == width; }, 3000));
      QCOMPARE(tab.current_cols(), cols);
      int row = -1, col = -1, span = 0;
      // The seventh card has index 6. It sits in row 6 with one column, row 3 with two and row 2
      // with three, in column 0 each time.
      tab.grid_layout()->getItemPosition(tab.grid_layout()->indexOf(tab.visible_cards()[6]), &row, &col, &span, &span);
      QCOMPARE(std::make_pair(row, col), std::make_pair(6 / cols, 6 % cols));
      QApplication::processEvents();
      // Applies the new layout at once, so the geometry read below belongs to this width and not
      // the one before.
      tab.grid_layout()->activate();
      const QRect area = tab.grid_layout()->contentsRect();
      // What remains after the gaps between columns, divided evenly; three columns have two gaps.
      const int share = (area.width() - (cols - 1) * tab.grid_layout()->horizontalSpacing()) / cols;
      for (int k = 0; k < 7; ++k) {
        const QRect card = tab.visible_cards()[k]->geometry();
        // Two pixels of tolerance absorb the rounding when the width does not divide evenly.
        QVERIFY2(std::abs(card.width() - share) <= 2, qPrintable(QString("%1 columns: card %2 is %3 wide, not %4")
                                                                       .arg(cols).arg(k).arg(card.width()).arg(share)));
        // k - k % cols is the first card of the same row: with three columns, card 5 is compared
        // with card 3.
        QCOMPARE(card.top(), tab.visible_cards()[k - k % cols]->geometry().top());
      }
    }
  }

  // A tab with nothing to show says so, and a search that finds nothing too.
  void empty_tabs_say_they_are_empty() {
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins", json::array({{{"id", "a1"}, {"name", "Alpha"}}})));
    struct Case {
      const char* mode;
      const char* text;
    };
    // The downloads folder does not exist here while the user plug-in folder exists and is empty.
    // Both must read as nothing to show and not as an error.
    for (const Case& c : {Case{"downloaded", "No downloaded plugins yet."}, Case{"installed", "No plugins are installed yet."}}) {
      PluginListWidget tab(c.mode, nullptr, setup());
      tab.resize(800, 500);
      tab.show();
      QVERIFY(QTest::qWaitForWindowExposed(&tab));
      QCOMPARE(tab.stack()->currentIndex(), 0);
      QVERIFY2(tab.empty_label()->isVisible() && tab.empty_label()->text().startsWith(c.text), c.mode);
    }
    PluginListWidget store("install", nullptr, setup());
    store.resize(800, 500);
    store.show();
    QVERIFY(wait_until([&] { return fetched(store) && store.cards().size() == 1; }));
    QVERIFY(!store.empty_label()->isVisible());
    // Typed key by key into the search field, and no part of Alpha matches it. The label must
    // appear at once, without another request.
    QTest::keyClicks(store.search_bar(), "zzz");
    QVERIFY(store.empty_label()->isVisible());
    QCOMPARE(store.empty_label()->text(), QString("No plugin matches the search."));
  }

  void card_and_update_checker_share_one_version_order() {
    struct Case {
      const char* offered;
      const char* installed;
      bool newer;
    };
    // Missing trailing parts count as zero, so 1.0 equals 1.0.0. Parts compare as numbers, so
    // 2024.10.0 is above 2024.9.5. A beta comes before its release, and a text that is no version
    // offers nothing.
    const Case cases[] = {
        {"1.0.0", "1.0", false},        {"1.0", "1.0.0", false},          {"2024.10.0", "2024.9.5", true},
        {"2024.9.5", "2024.10.0", false}, {"2.0.0b1", "2.0.0", false},    {"2.0.0", "2.0.0b1", true},
        {"not-a-version", "1.0.0", false}, {"2.0.0", "1.0.0", true},
    };
    int k = 0;
    for (const Case& c : cases) {
      // A new folder for each case, so the manifest of one case is never read for another.
      const fs::path folder = folders_.user_plugins / ("pkg_v" + std::to_string(k++));
      write_text(folder / "v.json", json{{"database_id", "v"}, {"version", c.installed}}.dump());
      PluginCard card(PluginRecord::of(json{{"id", "v"}, {"name", "V"}, {"version", c.offered}}), "installed", nullptr,
                      folder, std::nullopt, setup());
      QVERIFY(wait_until([&] { return !card.update_check_pending(); }));
      const QString what = QString("%1 over %2").arg(c.offered, c.installed);
      QVERIFY2((card.state() == "update_available") == c.newer, qPrintable(what));
      QVERIFY2(PluginUpdateCheckerThread::_is_newer(c.offered, c.installed) == c.newer, qPrintable(what));
    }
    // The checker offers only what the card would: 1.0 installed, 1.0.0
    // offered is no update; 1.0.0 installed and 1.1.0 offered is.
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins/same/manifest", {{"versions", {{{"version", "1.0.0"}}}}}));
    // 9.0.0 asks for application 2030.1.0 or later and the checker is given 2026.1.0, so the
    // highest version it can offer is 1.1.0.
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins/newer/manifest",
                             {{"versions", {{{"version", "1.1.0"}}, {{"version", "9.0.0"}, {"compatibility", "2030.1.0+"}}}}}));
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins/unknown/manifest", {{"detail", "no"}}, 404));
    // The id answered with 404 comes first, so the test also shows that one failed look-up does
    // not end the check for the others.
    PluginUpdateCheckerThread checker(auth_->api_client(), {{"unknown", "1.0"}, {"same", "1.0"}, {"newer", "1.0.0"}},
                                      "2026.1.0");
    QSignalSpy found(&checker, &PluginUpdateCheckerThread::updates_found);
    checker.start();
    QVERIFY(wait_until([&] { return found.count() == 1; }));
    // The map holds just the ids with an update: "same" is equal to its installed 1.0 and
    // "unknown" has no answer.
    QCOMPARE(found[0][0].toMap(), (QVariantMap{{"newer", "1.1.0"}}));
    // The signal can arrive before run() has returned, and destroying a QThread that is still
    // running ends the program.
    checker.wait();
  }

  // The Installed tab shown again while its update check still waits for
  // the service (an update has just installed 1.1.0, another package came
  // in): the late answer about 1.0.0 offers nothing for 1.1.0, and the
  // package that came in is checked once that check has ended.
  void a_late_update_check_answers_only_for_what_it_asked_about() {
    // The delay keeps the first check waiting while the files on disk change beneath it.
    QVERIFY(fake_.reply({{"method", "GET"}, {"path", "/api/v1/plugins/demo/manifest"}, {"delay", 1},
                         {"json", {{"versions", {{{"version", "1.0.0"}}, {{"version", "1.1.0"}}}}}}}));
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins/other/manifest",
                             {{"versions", {{{"version", "1.0.0"}}, {{"version", "1.2.0"}}}}}));
    const fs::path demo = folders_.user_plugins / "pkg_demo" / "demo.json";
    write_text(demo, json{{"database_id", "demo"}, {"name", "Demo"}, {"version", "1.0.0"}}.dump());
    PluginListWidget installed("installed", nullptr, setup());
    QVERIFY(installed.update_checker());
    // The request must have gone out before the manifest is rewritten; otherwise the check could
    // already be about 1.1.0 and the late answer would not be tested.
    QVERIFY(wait_until([&] { return !requests_to("/api/v1/plugins/demo/manifest").empty(); }));
    write_text(demo, json{{"database_id", "demo"}, {"name", "Demo"}, {"version", "1.1.0"}}.dump());
    write_text(folders_.user_plugins / "pkg_other" / "other.json",
               json{{"database_id", "other"}, {"name", "Other"}, {"version", "1.0.0"}}.dump());
    // Reloads while the first check is still running, which is when "other" has to be remembered
    // for a following check.
    installed.load_plugins();
    const auto buttons = [&] {
      QStringList shown;
      for (PluginCard* card : installed.cards())
        shown << QString::fromStdString(card->plugin_id() + " " + card->version()) + " " + card->action_btn()->text();
      shown.sort();
      return shown;
    };
    // The request for "other" shows that a second check was started, and the cleared checker that
    // its answer has been dealt with.
    QVERIFY2(wait_until([&] { return !requests_to("/api/v1/plugins/other/manifest").empty() && !installed.update_checker(); },
                        10000),
             qPrintable(buttons().join(", ")));
    // demo has 1.1.0 on disk, the highest the service offers, so it keeps Uninstall. other has
    // 1.0.0 and 1.2.0 is offered, so it gets Update.
    QCOMPARE(buttons(), (QStringList{"demo 1.1.0 Uninstall", "other 1.0.0 Update"}));
  }

  // ---- actions in the window ----------------------------------------------------------------------------------

  void install_from_the_downloaded_tab_holds_the_window_until_it_ends() {
    MainWindow window;
    // Set before setup() below, which captures the gate for the installer it makes.
    gate_ = std::make_shared<Gate>();
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins", json::array()));
    signed_archive(folders_.downloaded_plugins, "s1", "signed_tool");
    write_text(folders_.downloaded_plugins / "s1.zip.meta.json", R"({"id": "s1", "name": "Signed Tool", "version": "1.0.0"})");
    write_text(folders_.user_plugins / "pkg_other" / "other.json", R"({"database_id": "o1", "version": "1.0.0"})");
    Boxes boxes;
    PluginManagerDialog dialog(&window, setup());
    QSignalSpy installed(&dialog, &PluginManagerDialog::plugin_installed);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.tabs()->setCurrentWidget(dialog.downloaded_tab());
    QCOMPARE(int(dialog.downloaded_tab()->cards().size()), 1);
    PluginCard* card = dialog.downloaded_tab()->cards()[0];
    QCOMPARE(card->action_btn()->text(), QString("Install"));
    QTest::mouseClick(card->action_btn(), Qt::LeftButton);
    // From here on the worker stands still after verification, so the checks that follow run with
    // an installation certainly in progress.
    QVERIFY(wait_until([&] { return gate_->reached.load(); }));
    QVERIFY(dialog.downloaded_tab()->progress_overlay()->isVisible());

    // Another action in another tab is refused while this one runs.
    dialog.tabs()->setCurrentWidget(dialog.installed_tab());
    PluginCard* other = dialog.installed_tab()->cards()[0];
    QCOMPARE(other->action_btn()->text(), QString("Uninstall"));
    QTest::mouseClick(other->action_btn(), Qt::LeftButton);
    QVERIFY(wait_until([&] { return boxes.saw("An installation is running. Please wait"); }));
    QVERIFY(fs::exists(folders_.user_plugins / "pkg_other"));

    // The close button and Escape do not end the window meanwhile.
    const auto said_running = [&](int n) {
      // The exact count demands one new box per attempt. The ending tells this message from the
      // refusal above, which goes on with "Please wait".
      return wait_until([&] { return boxes.seen.size() == n && boxes.seen.last().endsWith("An installation is running"); });
    };
    // Boxes already seen, the refusal among them; the two attempts to close are counted from here.
    const int shown = boxes.seen.size();
    QTest::mouseClick(dialog.close_btn(), Qt::LeftButton);
    QVERIFY(said_running(shown + 1));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(said_running(shown + 2));
    QVERIFY(dialog.isVisible());
    QCOMPARE(rejected.count(), 0);

    // Lets the worker go on to copy the package; none of the results below can come before this.
    gate_->open = true;
    QVERIFY(wait_until([&] { return installed.count() == 1; }, 60000));
    QVERIFY(wait_until([&] { return boxes.saw("Plugin installed successfully!"); }));
    QVERIFY(fs::exists(folders_.user_plugins / "pkg_signed_tool"));
    // All three lists reloaded: the archive's card now shows it installed.
    QVERIFY(wait_until([&] {
      const auto& cards = dialog.downloaded_tab()->cards();
      return cards.size() == 1 && cards[0]->state() == "installed";
    }));
    // pkg_other from the start and the newly installed pkg_signed_tool.
    QCOMPARE(int(dialog.installed_tab()->cards().size()), 2);
    QVERIFY(!dialog.downloaded_tab()->progress_overlay()->isVisible());
    QVERIFY(dialog.downloaded_tab()->isEnabled());
    // Gives a repeated signal time to arrive, so that the count below proves one announcement per
    // installation.
    QTest::qWait(300);
    QCOMPARE(installed.count(), 1);

    // Now the close button ends the window.
    QTest::mouseClick(dialog.close_btn(), Qt::LeftButton);
    QVERIFY(wait_until([&] { return rejected.count() == 1; }));
    QVERIFY(!dialog.isVisible());
  }

  void a_failed_install_says_why_and_changes_no_list() {
    // Neither an archive nor signed, and without a .sig file beside it. It still gets a card, so
    // the refusal comes from the installer.
    write_text(folders_.downloaded_plugins / "u2.zip", "not signed at all");
    Boxes boxes;
    PluginListWidget tab("downloaded", nullptr, setup());
    QSignalSpy installed(&tab, &PluginListWidget::plugin_installed);
    tab.show();
    QTest::mouseClick(tab.cards()[0]->action_btn(), Qt::LeftButton);
    QVERIFY(wait_until([&] { return boxes.saw("Installation failed: "); }, 30000));
    QVERIFY(boxes.saw("signature"));
    QCOMPARE(installed.count(), 0);
    QVERIFY(tab.isEnabled());
    // The running flag is shared by all tabs. If a failed installation left it set, every later
    // action would be refused.
    QVERIFY(!PluginActionThread::action_running());
  }

  void a_worker_that_answers_after_the_window_is_gone_changes_nothing() {
    // Catalogue and manifest are both delayed, so a fetch and an update check are under way when
    // the window is deleted.
    QVERIFY(fake_.reply({{"method", "GET"}, {"path", "/api/v1/plugins"}, {"delay", 1}, {"json", json::array({{{"id", "late"}}})}}));
    write_text(folders_.user_plugins / "pkg_w" / "w.json", R"({"database_id": "w", "version": "1.0.0"})");
    QVERIFY(fake_.reply({{"method", "GET"}, {"path", "/api/v1/plugins/w/manifest"}, {"delay", 1},
                         {"json", {{"versions", {{{"version", "2.0.0"}}}}}}}));
    auto* dialog = new PluginManagerDialog(nullptr, setup());
    // A QPointer turns null when the thread object is destroyed, which is how the test can follow
    // it after its window is gone.
    QPointer<PluginFetcherThread> fetcher = dialog->install_tab()->fetcher_thread();
    QVERIFY(fetcher);
    delete dialog;  // waits for nothing: its requests are aborted, their answers reach no one
    QVERIFY(wait_until([&] { return !fetcher; }, 10000));
    // Gives late answers and queued signals a chance to reach a destroyed widget; the test passes
    // by getting through this.
    QTest::qWait(300);
    QCoreApplication::sendPostedEvents();
    // Rejecting a window whose requests still run ends it at once; the
    // request ends on its own soon after, and what it brings goes nowhere.
    PluginManagerDialog second(nullptr, setup());
    second.show();
    QPointer<PluginFetcherThread> running = second.install_tab()->fetcher_thread();
    QVERIFY(running && running->isRunning());
    QTest::mouseClick(second.close_btn(), Qt::LeftButton);
    QVERIFY(!second.isVisible());
    QVERIFY(wait_until([&] { return !running; }, 10000));
    QTest::qWait(300);
    // The delayed answer would have brought one record, so an empty list shows that it was not
    // used.
    QVERIFY(second.install_tab()->cards().empty());
  }

  // ---- the download request -----------------------------------------------------------------------------------

  void a_slow_manifest_leaves_the_window_answering_and_two_clicks_ask_once() {
    AuthOptions options;  // the client's own ten-second time-out
    options.keyring = keyring_;
    // Replaces the manager of init(), whose two-second time-out would cut off the five-second
    // manifest. This has to happen before setup() takes the pointer.
    auth_ = std::make_unique<AuthManager>(options);
    QVERIFY(wait_until([&] { return !auth_->is_restoring(); }));
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins", json::array({{{"id", "abc"}, {"name", "Abc Tool"}, {"version", "2026.1.0"}}})));
    // The application is 2026.1.0. 2027.1.0 needs a later one, 2026.2.0 accepts it and is above
    // 2026.1.0, so 2026.2.0 is the version to ask for.
    QVERIFY(fake_.reply({{"method", "GET"}, {"path", "/api/v1/plugins/abc/manifest"}, {"delay", 5},
                         {"json", {{"versions", {{{"version", "2026.1.0"}}, {{"version", "2026.2.0"}, {"compatibility", "2026.1.0+"}},
                                                 {{"version", "2027.1.0"}, {"compatibility", "2027.1.0+"}}}}}}}));
    PluginListWidget tab("install", nullptr, setup());
    QSignalSpy requested(&tab, &PluginListWidget::download_requested);
    tab.show();
    QVERIFY(wait_until([&] { return fetched(tab) && tab.cards().size() == 1; }));
    PluginCard* card = tab.cards()[0];
    QCOMPARE(card->action_btn()->text(), QString("Download"));
    QTest::mouseClick(card->action_btn(), Qt::LeftButton);
    // The first click has disabled the button, so this one must not send a second request; the
    // request count below checks it.
    QTest::mouseClick(card->action_btn(), Qt::LeftButton);
    QVERIFY(!card->action_btn()->isEnabled());
    // The event loop keeps turning while the service takes its time.
    int ticks = 0;
    // Ticks every 20 ms. The five-second wait has room for about 250, and more than 50 are asked
    // for, so a loaded machine still passes while a blocked event loop does not.
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    QVERIFY(wait_until([&] { return requested.count() == 1; }, 20000));
    QVERIFY2(ticks > 50, qPrintable(QString::number(ticks)));
    // The request names id and version joined by @, with the version from the manifest and not the
    // catalogue's 2026.1.0.
    QCOMPARE(requested[0][0].toString(), QString("abc@2026.2.0"));
    QCOMPARE(int(requests_to("/api/v1/plugins/abc/manifest").size()), 1);
    QVERIFY(card->action_btn()->isEnabled());
    // The metadata waits beside the downloads until the download has succeeded.
    QVERIFY(!fs::exists(folders_.downloaded_plugins / "abc.zip.meta.json"));
    // Written under a pending name, so a download that fails leaves no metadata for an archive
    // that is not there.
    const std::string meta = read_text(pending_metadata_path(folders_.downloaded_plugins, "abc"));
    // Compared as text to fix the key order and the four-space indent as well. Version and
    // compatibility come from the chosen manifest entry, and the description is the default for a
    // record that has none.
    QCOMPARE(QString::fromStdString(meta),
             QString("{\n    \"id\": \"abc\",\n    \"name\": \"Abc Tool\",\n    \"description\": \"No description "
                     "available.\",\n    \"version\": \"2026.2.0\",\n    \"compatibility\": \"2026.1.0+\"\n}"));
    // No temporary file may be left beside the downloads after the metadata has been written.
    QVERIFY(!fs::exists(folders_.downloaded_plugins / "abc.zip.meta.json.tmp"));
  }

  void download_failures_are_said_and_delete_removes_exactly_three_files() {
    Boxes boxes;
    // A manifest whose only compatible entry cannot be read.
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins/bad/manifest", {{"versions", {{{"compatibility", "2026.1.0+"}}}}}));
    // A card on its own, without a tab, asks for the manifest itself and reports the failure in a
    // box.
    PluginCard broken(PluginRecord::of(json{{"id", "bad"}, {"name", "Broken"}, {"version", "1.0"}}), "available",
                      nullptr, std::nullopt, std::nullopt, setup());
    QSignalSpy none(&broken, &PluginCard::download_requested);
    broken.show();
    QTest::mouseClick(broken.action_btn(), Qt::LeftButton);
    QVERIFY(wait_until([&] { return boxes.saw("The catalogue entry of Broken is malformed"); }));
    // A malformed entry ends the request: no download is asked for and no metadata is written.
    QCOMPARE(none.count(), 0);
    QVERIFY(!fs::exists(folders_.downloaded_plugins / "bad.zip.meta.json"));

    // A metadata file that cannot be written: said in a box, the download goes on.
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins/ok/manifest", {{"versions", {{{"version", "1.2.0"}}}}}));
    // A plain file stands where the parent of the downloads folder is expected, so creating the
    // folder fails.
    write_text(root_ / "blocked", "a file where the folder should be");
    PluginCard card(PluginRecord::of(json{{"id", "ok"}, {"name", "Ok"}, {"version", "1.0"}}), "available", nullptr,
                    std::nullopt, std::nullopt,
                    setup([&](PluginFolders& f) { f.downloaded_plugins = root_ / "blocked" / "downloads"; }));
    QSignalSpy requested(&card, &PluginCard::download_requested);
    card.show();
    QTest::mouseClick(card.action_btn(), Qt::LeftButton);
    // Both are awaited together: the box reports the lost metadata and the request still goes out.
    QVERIFY(wait_until([&] { return requested.count() == 1 && boxes.saw("could not be saved"); }));
    QCOMPARE(requested[0][0].toString(), QString("ok@1.2.0"));

    // Delete: "No" keeps everything, "Yes" removes the three files of the id and nothing else.
    for (const char* f : {"k9.zip", "k9.zip.sig", "k9.zip.meta.json", "k9.zip.bak", "k90.zip"})
      write_text(folders_.downloaded_plugins / f, "x");
    // Replaces the placeholder text written above, so the card gets the name Kilo by which it is
    // found below.
    write_text(folders_.downloaded_plugins / "k9.zip.meta.json", R"({"id": "k9", "name": "Kilo", "version": "1.0.0"})");
    PluginListWidget tab("downloaded", nullptr, setup());
    QSignalSpy deleted(&tab, &PluginListWidget::plugin_deleted);
    tab.show();
    PluginCard* kilo = nullptr;
    // k90.zip has a card of its own, so the right one is looked up by name and not by position.
    for (PluginCard* c : tab.cards())
      if (c->plugin_name() == "Kilo") kilo = c;
    QVERIFY(kilo && kilo->delete_btn());
    boxes.answer = "No";
    QTest::mouseClick(kilo->delete_btn(), Qt::LeftButton);
    QVERIFY(wait_until([&] { return boxes.saw("Path: k9.zip"); }));
    // Leaves time for a deletion to happen in spite of the "No" before the file is looked for.
    QTest::qWait(200);
    QVERIFY(fs::exists(folders_.downloaded_plugins / "k9.zip"));
    boxes.answer = "Yes";
    // The box for "Yes" has the same text as the earlier one, so saw() would already be true;
    // counting shows that the question was asked again.
    const int before = boxes.seen.size();
    QTest::mouseClick(kilo->delete_btn(), Qt::LeftButton);
    QVERIFY(wait_until([&] { return deleted.count() == 1; }));
    QVERIFY(boxes.seen.size() > before);
    for (const char* gone : {"k9.zip", "k9.zip.sig", "k9.zip.meta.json"})
      QVERIFY2(!fs::exists(folders_.downloaded_plugins / gone), gone);
    // Both names begin like the archive's, so a deletion by prefix or pattern would take them too.
    for (const char* kept : {"k9.zip.bak", "k90.zip"}) QVERIFY2(fs::exists(folders_.downloaded_plugins / kept), kept);
    // An archive outside the downloads folder is refused with an exception, even if its file name
    // is one that could be deleted.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             delete_downloaded_archive(folders_.downloaded_plugins, root_ / "elsewhere" / "k9.zip"));
  }

  // ---- account ------------------------------------------------------------------------------------------------

  void greetings_and_a_refresh_while_signed_out() {
    // A non-empty name wins. Otherwise the part of the email before the @ is used, or all of it
    // when there is none. An email that is present but empty gives an empty greeting, and "User"
    // stands for a profile without either field.
    const std::pair<QVariantMap, QString> cases[] = {
        {{{"name", "Ada"}, {"email", "ada@x.org"}}, "Ada"},
        {{{"name", ""}, {"email", "bob@x.org"}}, "bob"},
        {{{"email", "plain"}}, "plain"},
        {{{"email", ""}}, ""},
        {{}, "User"},
    };
    for (const auto& [profile, name] : cases) QCOMPARE(PluginManagerDialog::display_name(profile), name);
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins", json::array()));
    PluginManagerDialog dialog(nullptr, setup());
    dialog.show();
    QCOMPARE(dialog.login_btn()->text(), QString("Login"));
    QVERIFY(!dialog.logout_btn()->isVisible());
    QTest::mouseClick(dialog.refresh_btn(), Qt::LeftButton);
    QCOMPARE(dialog.refresh_btn()->text(), QString("Refresh"));
    QVERIFY(dialog.refresh_btn()->isEnabled());
    // Signed out there is nothing to refresh, so no thread is started and the button keeps its
    // text and stays enabled.
    QVERIFY(!dialog.refresh_thread());
    // Called directly with a profile, so the change of the buttons is tested without a real
    // sign-in.
    dialog.on_login_success({{"name", "Ada"}});
    QCOMPARE(dialog.login_btn()->text(), QString("Hi, Ada"));
    QVERIFY(!dialog.login_btn()->isEnabled());
    QVERIFY(dialog.logout_btn()->isVisible());
  }
};

QUORVEL_QTEST_MAIN(PluginManagerTest)
#include "plugin_manager_test.moc"
