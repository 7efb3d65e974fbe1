// Every panel of the assembled editor fits the window at the program's
// smallest size and at 1024 x 700: each widget the window shows lies whole
// inside what its parents show (only what scrolls up and down may pass
// their bottom), no side panel scrolls sideways, no label, button or
// field is squeezed below the width its text needs, and no text that wraps
// is given less height than its lines need. Checked over every
// widget of the window, with the properties panel showing nothing, each
// node type of the catalogue, a comment box and a variable of each type and
// structure the sidebar offers, and the sidebar holding those variables.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "core/variables_model.h"
#include "core/variable_types/VariableType.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "ui/sidebar/sidebar_theme.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

QString rect_text(const QRect& r) {
  return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString name_of(const QWidget* w) {
  QString name = QString::fromLatin1(w->metaObject()->className());
  if (!w->objectName().isEmpty()) name += "#" + w->objectName();
  if (auto* label = qobject_cast<const QLabel*>(w); label && !label->text().isEmpty()) name += " \"" + label->text().left(40) + "\"";
  if (auto* button = qobject_cast<const QAbstractButton*>(w); button && !button->text().isEmpty())
    name += " \"" + button->text().left(40) + "\"";
  return name;
}

// What of the window does not fit, one line a widget.
QStringList what_does_not_fit(QWidget& window) {
  QStringList found;
  const QRect whole = window.rect();
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisible() || w->window() != &window) continue;
    const QRect at(w->mapTo(&window, QPoint()), w->size());
    // Across and down apart: a scrolling area may hold it out of sight
    // above or below, never beside.
    int left = whole.left(), right = whole.right(), top = whole.top(), bottom = whole.bottom();
    bool scrolls_down = false;
    for (QWidget* p = w->parentWidget(); p && p != &window; p = p->parentWidget()) {
      const QRect shows(p->mapTo(&window, QPoint()), p->size());
      left = std::max(left, shows.left());
      right = std::min(right, shows.right());
      if (!scrolls_down) {
        top = std::max(top, shows.top());
        bottom = std::min(bottom, shows.bottom());
      }
      if (auto* area = qobject_cast<QAbstractScrollArea*>(p->parentWidget()); area && area->viewport() == p)
        scrolls_down = true;
    }
    if (at.left() < left || at.right() > right || (!scrolls_down && (at.top() < top || at.bottom() > bottom)))
      found << name_of(w) + " at " + rect_text(at) + " shown in " + rect_text(QRect(QPoint(left, top), QPoint(right, bottom)));
    // Squeezed: narrower than its text needs (a width fixed by design aside).
    const bool texted = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w);
    if (texted && w->minimumWidth() != w->maximumWidth() && w->width() < w->minimumSizeHint().width())
      found << name_of(w) + QString(" squeezed to %1 of %2").arg(w->width()).arg(w->minimumSizeHint().width());
    // Cut: a text that wraps given less height than its lines need.
    if (auto* label = qobject_cast<QLabel*>(w); label && label->wordWrap() && !label->text().isEmpty() &&
                                               label->height() < label->heightForWidth(label->width()))
      found << name_of(w) + QString(" cut to %1 of %2 high").arg(w->height()).arg(label->heightForWidth(w->width()));
  }
  MainWindow* main = qobject_cast<MainWindow*>(&window);
  for (QAbstractScrollArea* area : main->findChildren<QAbstractScrollArea*>())
    if (area->isVisible() && area->horizontalScrollBar()->isVisible() && !qobject_cast<QGraphicsView*>(area))
      found << name_of(area) + " scrolls sideways";
  return found;
}

}  // namespace

class EditorLayoutFitTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void every_panel_fits_the_smallest_window_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("the program's minimum size") << QSize();
    QTest::newRow("1024 x 700") << QSize(1024, 700);
  }
  void every_panel_fits_the_smallest_window() {
    QFETCH(QSize, size);
    Editor editor;
    QVERIFY(editor.exposed());
    MainWindow& window = editor.window();
    window.showNormal();
    window.resize(size.isValid() ? size : window.minimumSize());
    QTRY_COMPARE(window.size(), size.isValid() ? size : window.minimumSize());

    // What the properties panel can show: every node type, a comment box,
    // a variable of each type and structure (which the sidebar then holds).
    std::vector<std::pair<QString, DetailElement>> shown;
    shown.emplace_back("nothing", DetailElement());
    const json catalogue = *DataManager::get_data(data_keys::NODES);
    QPointF at(0, 0);
    for (const auto& definition : catalogue.at("nodes")) {
      const std::string type = definition.value("type", "");
      NodePtr node;
      try {
        node = editor.graph()._create_node_internal(definition, at.x(), at.y());
      } catch (const std::exception& error) {
        QFAIL(qPrintable(QString::fromStdString(type + " cannot be placed: " + error.what())));
      }
      at += QPointF(0, 400);
      shown.emplace_back(QString::fromStdString(type), DetailElement::node(node));
    }
    // A text parameter holding the longest value a card shows whole.
    NodePtr print = editor.place(PRINT, {600, 0});
    set_value(print, "ToPrint", py::str(std::string(50, 'W')));
    shown.emplace_back("Print with a value of 50 characters", DetailElement::node(print));
    auto box = editor.graph().create_comment_box("A comment box whose title is as long as titles get here",
                                                 "#3f3f46", json{{"x", -600}, {"y", 0}, {"width", 300}, {"height", 200}});
    shown.emplace_back("a comment box", DetailElement::comment_box(box, editor.canvas().graph()));
    for (const QString& type : sidebar::offered_types())
      for (const char* structure : {"single", "array", "map"}) {
        const std::string name = "a_variable_of_" + type.toStdString() + "_" + structure;
        {
          py::gil_scoped_acquire gil;
          editor.workspace().variables().add_variable(
              variable_type_factory().create(type.toStdString(), structure), name);
        }
        shown.emplace_back(QString::fromStdString(name),
                           DetailElement::variable(editor.workspace().variables().get_variable_by_name(name)));
      }
    // Nothing again, after everything (the panel back from its widest).
    shown.emplace_back("nothing, after the rest", DetailElement());
    Editor::settle();

    QStringList problems;
    for (const auto& [what, element] : shown) {
      window.show_detail_panel(element);
      // Laid out as the window shows it, the panel's earlier content gone.
      QVBoxLayout* content = window.detail_panel()->content_layout();
      auto content_shown = [content] {
        for (int i = 0; i < content->count(); ++i)
          if (QWidget* part = content->itemAt(i)->widget(); part && !part->isVisible()) return false;
        return content->count() > 0;
      };
      QVERIFY2(QTest::qWaitFor(content_shown), qPrintable(what));
      QStringList found;
      QTest::qWaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        found = what_does_not_fit(window);
        return found.isEmpty();
      }, 2000);
      for (const QString& problem : found) problems << what + ": " + problem;
      if (problems.size() > 40) break;
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorLayoutFitTest)
#include "editor_layout_fit_test.moc"
