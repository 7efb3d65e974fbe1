// Starts of the assembled editor (this program again, as a child, offscreen,
// with a HOME and a settings folder of its own) on the settings a user may
// have: a theme.json whose colour and number members hold texts no reader
// can read, and a settings folder that cannot be written, holding its files
// or made so after the start. Each start comes up, shows its window, takes a
// node and paints; the notice the window shows is read, once.

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextDocument>
#include <functional>
#include <map>
#include <set>

#include "../test_environment.h"
#include "../ui/ui_test_support.h"
#include "child_run.h"
#include "editor_fixture.h"
#include "foundation/color_utils.h"
#include "foundation/constants.h"
#include "foundation/python_runtime.h"
#include "foundation/theme_document.h"
#include "foundation/theme_numbers.h"
#include "private_environment.h"
#include "services/plugin_installer.h"
#include "ui/shell/quorvel_application.h"
#include "unwritable_folder.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;
namespace fs = std::filesystem;

namespace {

const char* const RUN = "QUORVEL_START_RUN";          // the child's kind of run
const char* const REPORT = "QUORVEL_START_REPORT";    // where the child writes what it saw
const char* const LAYOUT = "QUORVEL_START_LAYOUT";    // the private environment's folder

// The text of a box as it reads on screen (its labels' Markdown rendered).
QString box_text(QWidget* box) {
  QString shown;
  for (auto* label : box->findChildren<QLabel*>()) {
    QTextDocument rendered;
    rendered.setMarkdown(label->text());
    shown += rendered.toPlainText() + "\n";
  }
  return shown;
}

// Runs the program's own event loop for `ms` (the notice waits for it).
void run_event_loop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `count` boxes have been read (a busy machine
// may take long to show one), then a second longer: a further box, which
// must not come, would be up by then.
void wait_for_notices(const json& report, size_t count) {
  QDeadlineTimer deadline(60000);
  while (report.at("notices").size() < count && !deadline.hasExpired()) run_event_loop(20);
  run_event_loop(1000);
}

// The colour most pixels of `image` have.
QRgb most_common(const QImage& image) {
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

}  // namespace

// One start of the editor; what it saw goes to the report file.
class StartRun : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void run() {
    const fs::path home = qEnvironmentVariable("HOME").toStdString();
    const fs::path settings = qEnvironmentVariable("QUORVEL_SETTINGS_DIR").toStdString();
    set_plugin_installer_layout(testing::private_layout(qEnvironmentVariable(LAYOUT).toStdString()));
    json report = {{"notices", json::array()}};
    // Every box that comes up is read and answered.
    testing::each_box(nullptr, [&report](QWidget* box) {
      report["notices"].push_back(box_text(box).toStdString());
      if (QPushButton* ok = testing::button_with_text(box, "OK")) ok->click();
      return false;
    });
    auto editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
    // A damaged theme or a folder that cannot be written is named at the
    // start; a folder that refuses later, only once it does.
    wait_for_notices(report, qgetenv(RUN) == "later-write" ? 0 : 1);

    const QImage before = on_screen(editor->canvas());
    NodePtr print = editor->place(PRINT, {0, 0});
    QVERIFY(print);
    const QImage after = on_screen(editor->canvas());
    report["nodes"] = editor->graph().get_all_nodes().size();
    report["painted"] = pixels_apart(before, after, 24);
    report["background"] = QColor(most_common(after)).name().toStdString();

    if (qgetenv(RUN) == "later-write") {
      // The folder refuses new files from now on; a save puts the project
      // in the recent list, a write of the settings that fails.
      report["notices_before_the_write"] = report["notices"].size();
      testing::UnwritableFolder refusing(settings);
      report["refuses"] = refusing.refuses_writes();
      QCOMPARE(editor->window().project_manager()->save_project(home / "kept.qvl"), ProjectManager::SaveResult::Saved);
      wait_for_notices(report, refusing.refuses_writes() ? 1 : 0);
      QCOMPARE(editor->window().project_manager()->save_project(home / "again.qvl"), ProjectManager::SaveResult::Saved);
      run_event_loop(1000);
    } else if (qgetenv(RUN) == "read-only") {
      QCOMPARE(editor->window().project_manager()->save_project(home / "kept.qvl"), ProjectManager::SaveResult::Saved);
      run_event_loop(1000);
    }
    editor.reset();
    testing::write_text(qEnvironmentVariable(REPORT).toStdString(), report.dump());
  }
};

namespace {

const fs::path SHIPPED_THEME_FILE = constants().QUORVEL_PATH / "config" / "project_configuration" / "theme.json";

json shipped() { return json::parse(testing::read_text(SHIPPED_THEME_FILE)); }

// A leaf of the shipped theme that a reader reads as a colour, a length in
// pixels or a number, and the member a check names for it (an element of a
// list is named by the list).
struct Leaf {
  json::json_pointer pointer;
  std::string named;
  enum class Role { colour, length, number } role;
  json value;
};

std::vector<Leaf> leaves_of(const json& theme) {
  std::vector<Leaf> leaves;
  std::function<void(const json&, const std::string&, const std::string&)> walk =
      [&](const json& value, const std::string& pointer, const std::string& named) {
        if (value.is_object()) {
          for (auto it = value.begin(); it != value.end(); ++it)
            walk(it.value(), pointer + "/" + it.key(), named.empty() ? it.key() : named + "." + it.key());
          return;
        }
        if (value.is_array()) {
          for (size_t i = 0; i < value.size(); ++i) walk(value[i], pointer + "/" + std::to_string(i), named);
          return;
        }
        std::optional<Leaf::Role> role;
        if (value.is_number())
          role = Leaf::Role::number;
        else if (ColorUtils::is_color(value))
          role = Leaf::Role::colour;
        else if (value.is_string() && value.get<std::string>().find("px") != std::string::npos &&
                 theme_numbers::pixel_length(value))
          role = Leaf::Role::length;
        if (role) leaves.push_back({json::json_pointer(pointer), named, *role, value});
      };
  walk(theme, "", "");
  return leaves;
}

// One start: the theme file's text and the members its notice names.
struct Row {
  std::string name;
  std::string theme_text;
  std::vector<std::string> named;              // in the shipped theme's order
  std::vector<json::json_pointer> damaged;     // leaves that take the shipped value
  std::string exact;                           // a phrase the notice holds, if given
};

const char* const UNREADABLE_ALPHA = "rgba(20, 20, 23, 1.0.0)";

// The damaged text of `leaf` for a kind of damage; null where the damage
// leaves a value the readers take (a number in range, say).
json damaged_value(const Leaf& leaf, const std::string& kind) {
  const std::string text = leaf.value.is_string() ? leaf.value.get<std::string>() : leaf.value.dump();
  if (kind == "cut") return text.substr(0, text.size() - 1);
  if (kind == "wrong kind") return leaf.role == Leaf::Role::colour ? "12px" : "#3f3f46";
  if (kind == "out of range") {
    if (leaf.role == Leaf::Role::colour) return "rgba(300, 0, 0, 0.5)";
    if (leaf.role == Leaf::Role::length) return "1e300px";
    return 1e300;  // a number the readers cannot hold where they want a whole one
  }
  if (kind == "non-decimal alpha") return UNREADABLE_ALPHA;
  // 10 kB
  if (leaf.role == Leaf::Role::colour) return "#" + std::string(10239, 'f');
  return std::string(10240, '9') + (leaf.role == Leaf::Role::length ? "px" : "");
}

std::vector<Row> start_rows() {
  const json theme = shipped();
  const std::vector<Leaf> leaves = leaves_of(theme);
  std::vector<Row> rows;
  for (const Leaf::Role role : {Leaf::Role::colour, Leaf::Role::length, Leaf::Role::number}) {
    const char* role_name = role == Leaf::Role::colour ? "colours" : role == Leaf::Role::length ? "lengths" : "numbers";
    for (const std::string kind : {"cut", "wrong kind", "out of range", "non-decimal alpha", "10 kB"}) {
      Row row{std::string("every ") + role_name + ": " + kind, "", {}, {}, ""};
      json damaged = theme;
      for (const Leaf& leaf : leaves) {
        if (leaf.role != role) continue;
        const json value = damaged_value(leaf, kind);
        damaged[leaf.pointer] = value;
        // A fraction where the shipped number is one: 1e300 is a number the
        // readers take; the start must bear it all the same.
        if (value.is_number() && !leaf.value.is_number_integer()) continue;
        row.damaged.push_back(leaf.pointer);
        if (row.named.empty() || row.named.back() != leaf.named) row.named.push_back(leaf.named);
      }
      row.theme_text = damaged.dump(2);
      rows.push_back(std::move(row));
    }
  }
  // The two members a start stopped on.
  for (const char* member : {"grid/background_color", "node/color"}) {
    json damaged = theme;
    const json::json_pointer pointer("/components/node_graph/" + std::string(member));
    damaged[pointer] = UNREADABLE_ALPHA;
    std::string named = "components.node_graph." + std::string(member);
    std::replace(named.begin(), named.end(), '/', '.');
    rows.push_back({named + " with an unreadable alpha", damaged.dump(4), {named}, {pointer},
                    named + " takes the shipped value."});
  }
  return rows;
}

struct Start {
  fs::path home;
  fs::path theme;
  QProcess* process = nullptr;
  testing::ChildRun run;
  json report;
};

QProcessEnvironment child_environment(const QString& mode, const fs::path& home, const fs::path& layout) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(RUN, mode);
  env.insert("HOME", QString::fromStdString(home.string()));
  env.insert("QUORVEL_SETTINGS_DIR", QString::fromStdString((home / "settings").string()));
  env.insert(REPORT, QString::fromStdString((home / "report.json").string()));
  env.insert(LAYOUT, QString::fromStdString(layout.string()));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  return env;
}

// Runs the starts, a few at a time (each is a whole editor).
void run_starts(std::vector<Start*> starts, const QString& mode, const fs::path& layout) {
  constexpr size_t AT_ONCE = 3;
  size_t next = 0;
  std::vector<Start*> running;
  while (next < starts.size() || !running.empty()) {
    while (running.size() < AT_ONCE && next < starts.size()) {
      Start* start = starts[next++];
      start->process = new QProcess;
      start->process->setProcessEnvironment(child_environment(mode, start->home, layout));
      start->process->setProcessChannelMode(QProcess::MergedChannels);
      start->process->start(QCoreApplication::applicationFilePath(), {});
      running.push_back(start);
    }
    Start* first = running.front();
    running.erase(running.begin());
    first->process->waitForFinished(600000);
    first->run.output = QString::fromLocal8Bit(first->process->readAll());
    first->run.exit_code = first->process->state() == QProcess::NotRunning &&
                                   first->process->exitStatus() == QProcess::NormalExit
                               ? first->process->exitCode()
                               : -1;
    first->run.output += "\n--- the child: " + testing::how_it_ended(*first->process) + "\n";
    first->process->kill();
    first->process->waitForFinished();
    delete first->process;
    first->process = nullptr;
    const fs::path report = first->home / "report.json";
    if (fs::exists(report)) first->report = json::parse(testing::read_text(report));
  }
}

// A file whose name starts with `prefix` in `folder`.
std::optional<fs::path> file_starting(const fs::path& folder, const std::string& prefix) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(prefix)) return entry.path();
  return std::nullopt;
}

}  // namespace

class StartUpSettingsTest : public QObject {
  Q_OBJECT
  std::unique_ptr<testing::PrivateEnvironment> environment_;
  QTemporaryDir homes_;
  std::vector<Row> rows_;
  std::vector<Start> starts_;

  static void expect_started(const Start& start) {
    QVERIFY2(start.run.exit_code == 0, qPrintable(start.run.output));
    QVERIFY2(!start.run.output.contains("[CRITICAL]"), qPrintable(start.run.output));
    QVERIFY2(start.report.is_object(), qPrintable(start.run.output));
    // The Begin node and the one placed, painted on the canvas.
    QCOMPARE(start.report["nodes"].get<int>(), 2);
    QVERIFY2(start.report["painted"].get<int>() > 200, qPrintable(QString::fromStdString(start.report.dump())));
  }

 private Q_SLOTS:
  void initTestCase() {
    environment_ = std::make_unique<testing::PrivateEnvironment>();
    QVERIFY(homes_.isValid());
    rows_ = start_rows();
    starts_.resize(rows_.size());
    std::vector<Start*> starts;
    for (size_t i = 0; i < rows_.size(); ++i) {
      Start& start = starts_[i];
      start.home = fs::path(homes_.path().toStdString()) / ("start-" + std::to_string(i));
      start.theme = start.home / "settings" / "theme.json";
      testing::write_text(start.theme, rows_[i].theme_text);
      starts.push_back(&start);
    }
    run_starts(starts, "start", environment_->dir.path().toStdString());
  }

  // Each colour and number member of the shipped theme in turn holding a
  // damaged text (every one of a kind at once in a start): the editor
  // starts, paints with the shipped values, and its notice names the file
  // and each member that took the shipped value; the damaged file is kept
  // aside as it was and the sound one written has the shipped values.
  void a_damaged_theme_starts_with_the_shipped_values_named_data() {
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < rows_.size(); ++i) QTest::newRow(rows_[i].name.c_str()) << int(i);
  }
  void a_damaged_theme_starts_with_the_shipped_values_named() {
    QFETCH(int, index);
    const Row& row = rows_[size_t(index)];
    const Start& start = starts_[size_t(index)];
    expect_started(start);
    const json theme = shipped();
    QCOMPARE(QString::fromStdString(start.report["background"].get<std::string>()),
             ColorUtils::parse_color(theme["components"]["node_graph"]["grid"]["background_color"]).name());

    QVERIFY(!row.named.empty());
    QCOMPARE(start.report["notices"].size(), size_t(1));
    const QString notice = QString::fromStdString(start.report["notices"][0].get<std::string>());
    QVERIFY2(notice.startsWith("Settings Repaired\n"), qPrintable(notice));
    QVERIFY2(notice.contains(QString::fromStdString(start.theme.string()) + ": "), qPrintable(notice));
    QVERIFY2(notice.contains("The damaged file is kept as " + QString::fromStdString(start.theme.string()) + ".damaged-"),
             qPrintable(notice));
    const size_t shown = std::min<size_t>(row.named.size(), 12);
    for (size_t i = 0; i < shown; ++i)
      QVERIFY2(notice.contains(QString::fromStdString(row.named[i])), qPrintable(QString::fromStdString(row.named[i]) + "\n" + notice));
    if (row.named.size() > 12)
      QVERIFY2(notice.contains(QString(" and %1 more take the shipped values.").arg(row.named.size() - 12)),
               qPrintable(notice));
    if (!row.exact.empty()) QVERIFY2(notice.contains(QString::fromStdString(row.exact)), qPrintable(notice));
    // Every member named on the editor's output too.
    for (const std::string& member : row.named)
      QVERIFY2(start.run.output.contains(QString::fromStdString("Warning: the theme's '" + member + "' ")),
               member.c_str());

    const auto kept = file_starting(start.theme.parent_path(), "theme.json.damaged-");
    QVERIFY(kept);
    QVERIFY(testing::read_text(*kept) == row.theme_text);
    const json written = json::parse(testing::read_text(start.theme));
    for (const auto& pointer : row.damaged) QVERIFY2(written.at(pointer) == theme.at(pointer), pointer.to_string().c_str());
    QVERIFY(wrong_kinds_in_theme(written, theme).empty());
  }

  // The settings folder refuses new files and holds both files: the editor
  // runs with what they hold (the user's own grid colour paints), and the
  // notice names each file as not kept, once; the later save that cannot
  // put the project in the recent list is not named again, and the files
  // are as they were.
  void a_settings_folder_holding_its_files_that_cannot_be_written_is_named() {
    Start start;
    start.home = fs::path(homes_.path().toStdString()) / "read-only";
    const fs::path settings = start.home / "settings";
    json theme = shipped();
    theme["components"]["node_graph"]["grid"]["background_color"] = "rgb(16, 32, 48)";
    const std::string theme_text = theme.dump(2);
    const std::string config_text =
        testing::read_text(constants().QUORVEL_PATH / "config" / "project_configuration" / "app.config.json");
    testing::write_text(settings / "theme.json", theme_text);
    testing::write_text(settings / "app.config.json", config_text);
    {
      testing::UnwritableFolder refusing(settings);
      if (!refusing.refuses_writes()) QSKIP("this file system lets the folder be written");
      run_starts({&start}, "read-only", environment_->dir.path().toStdString());
    }
    expect_started(start);
    QCOMPARE(QString::fromStdString(start.report["background"].get<std::string>()), QString("#102030"));
    QCOMPARE(start.report["notices"].size(), size_t(1));
    const QString notice = QString::fromStdString(start.report["notices"][0].get<std::string>());
    QVERIFY2(notice.startsWith("Settings Not Kept\n"), qPrintable(notice));
    for (const char* file : {"app.config.json", "theme.json"})
      QVERIFY2(notice.contains(QString::fromStdString((settings / file).string()) + ": it could not be written ("),
               qPrintable(notice));
    QVERIFY2(notice.contains("Permission denied") || notice.contains("Operation not permitted"), qPrintable(notice));
    QCOMPARE(notice.count("the editor runs with the settings it holds, and changes are not kept."), 2);
    QVERIFY(testing::read_text(settings / "theme.json") == theme_text);
    QVERIFY(testing::read_text(settings / "app.config.json") == config_text);
    QVERIFY(fs::exists(start.home / "kept.qvl"));
  }

  // A folder that can be written at the start and refuses later: nothing
  // is said at the start; the first save whose recent-list entry cannot be
  // kept names the file, once.
  void a_settings_file_whose_first_write_fails_later_is_named_then() {
    Start start;
    start.home = fs::path(homes_.path().toStdString()) / "later";
    run_starts({&start}, "later-write", environment_->dir.path().toStdString());
    expect_started(start);
    if (!start.report.value("refuses", false)) QSKIP("this file system lets the folder be written");
    QCOMPARE(start.report["notices_before_the_write"].get<int>(), 0);
    QCOMPARE(start.report["notices"].size(), size_t(1));
    const QString notice = QString::fromStdString(start.report["notices"][0].get<std::string>());
    QVERIFY2(notice.startsWith("Settings Not Kept\n"), qPrintable(notice));
    const fs::path settings = start.home / "settings" / "app.config.json";
    QVERIFY2(notice.contains(QString::fromStdString(settings.string()) + ": it could not be written ("),
             qPrintable(notice));
    QVERIFY2(!notice.contains("theme.json"), qPrintable(notice));
    QVERIFY(fs::exists(start.home / "kept.qvl") && fs::exists(start.home / "again.qvl"));
  }
};

int main(int argc, char** argv) {
  if (!quorvel::testing::has_ctest_environment(argv[0])) return 1;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  constants();
  if (qEnvironmentVariableIsSet(RUN)) {
    // As the program entry starts: the application, the interpreter, the
    // look from the theme, then the window.
    QuorvelApplication app(argc, argv);
    python::start_interpreter();
    app.apply_theme_look();
    pybind11::gil_scoped_release release;
    StartRun run;
    return quorvel::testing::verdict(QTest::qExec(&run, argc, argv));
  }
  QApplication app(argc, argv);
  python::start_interpreter();
  pybind11::gil_scoped_release release;
  StartUpSettingsTest test;
  return quorvel::testing::verdict(QTest::qExec(&test, argc, argv));
}

#include "start_up_settings_test.moc"
