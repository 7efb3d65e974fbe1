// A LinearLayout places its items where a QGraphicsLinearLayout of the same
// items places them, in every arrangement a node item uses and a few more:
// both orientations, the style's spacing and set ones, stretches among the
// items, items that grow, shrink or keep their size, hidden items, nested
// layouts (of one arrangement too), the style's margins and set ones, at
// the widget's own size and squeezed and stretched; after items are
// inserted, moved between layouts and removed. And it keeps no hidden
// widget of its own.

#include "ui/graph/linear_layout.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsLinearLayout>
#include <QGraphicsScene>
#include <QGraphicsWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::ui {
namespace {

// An item of a case: its preferred size, minimum, maximum, policy.
struct Piece {
  QSizeF preferred;
  QSizeF minimum{0, 0};
  QSizeF maximum{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
  QSizePolicy::Policy horizontal = QSizePolicy::Preferred;
  QSizePolicy::Policy vertical = QSizePolicy::Preferred;
  bool hidden = false;
};

QGraphicsWidget* make_widget(const Piece& piece) {
  auto* widget = new QGraphicsWidget();
  widget->setMinimumSize(piece.minimum);
  widget->setMaximumSize(piece.maximum);
  widget->setPreferredSize(piece.preferred);
  widget->setSizePolicy(piece.horizontal, piece.vertical);
  if (piece.hidden) widget->hide();
  return widget;
}

// A row or column: its entries (a piece, a stretch of that factor, or a
// nested row or column), spacing (below 0: the style's) and margins
// (below 0: the style's).
struct Shape {
  Qt::Orientation orientation = Qt::Horizontal;
  qreal spacing = -1;
  qreal margin = -1;
  struct Entry {
    std::optional<Piece> piece;
    int stretch = -1;
    std::shared_ptr<Shape> nested;
  };
  std::vector<Entry> entries;
};

Shape::Entry piece(Piece p) { return Shape::Entry{p, -1, nullptr}; }
Shape::Entry stretch(int factor) { return Shape::Entry{std::nullopt, factor, nullptr}; }
Shape::Entry nested(Shape shape) { return Shape::Entry{std::nullopt, -1, std::make_shared<Shape>(std::move(shape))}; }

// The same shape built with either layout; the widgets in building order.
template <class Layout>
Layout* build(const Shape& shape, std::vector<QGraphicsWidget*>& widgets) {
  auto* layout = new Layout(shape.orientation);
  if (shape.spacing >= 0) layout->setSpacing(shape.spacing);
  if (shape.margin >= 0) layout->setContentsMargins(shape.margin, shape.margin / 2, shape.margin * 2, shape.margin);
  for (const auto& entry : shape.entries) {
    if (entry.piece) {
      QGraphicsWidget* widget = make_widget(*entry.piece);
      widgets.push_back(widget);
      layout->addItem(widget);
    } else if (entry.stretch >= 0) {
      layout->addStretch(entry.stretch);
    } else {
      layout->addItem(build<Layout>(*entry.nested, widgets));
    }
  }
  return layout;
}

struct Built {
  QGraphicsWidget* top = nullptr;
  std::vector<QGraphicsWidget*> widgets;
};

template <class Layout>
Built built(QGraphicsScene& scene, const Shape& shape) {
  Built result;
  result.top = new QGraphicsWidget();
  result.top->setLayout(build<Layout>(shape, result.widgets));
  scene.addItem(result.top);
  return result;
}

// Where every widget stands, with the top widget at `size` (its own
// preferred size when empty).
std::vector<QRectF> places(Built& b, QSizeF size) {
  b.top->resize(size.isEmpty() ? b.top->effectiveSizeHint(Qt::PreferredSize) : size);
  b.top->layout()->activate();
  std::vector<QRectF> out;
  out.push_back(QRectF(QPointF(), b.top->size()));
  for (QGraphicsWidget* widget : b.widgets) out.push_back(widget->geometry());
  return out;
}

struct Case {
  const char* name;
  Shape shape;
};

std::vector<Case> cases() {
  const Piece cell{{12, 12}, {12, 12}, {12, 12}};
  const Piece label{{54, 17}};
  const Piece editor{{80, 22}, {40, 22}};
  const Piece spacer{{0, 0}, {0, 0}, {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}, QSizePolicy::Preferred, QSizePolicy::Expanding};
  const Piece wide{{30, 10}, {0, 0}, {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}, QSizePolicy::Expanding, QSizePolicy::Fixed};
  const Piece hidden{{40, 40}, {0, 0}, {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}, QSizePolicy::Preferred,
                     QSizePolicy::Preferred, true};
  Shape port_row{Qt::Horizontal, -1, -1, {piece(cell), piece(label), piece(editor)}};
  Shape output_row{Qt::Horizontal, -1, -1, {stretch(1), piece(label), piece(cell)}};
  Shape column{Qt::Vertical, 2, 0, {nested(port_row), nested(port_row), piece(spacer)}};
  Shape header{Qt::Horizontal, 0, -1, {piece(cell), piece(wide), piece(cell)}};
  Shape node{Qt::Vertical, 0, 0,
             {nested(header),
              nested(Shape{Qt::Horizontal, -1, 0,
                           {nested(Shape{Qt::Vertical, -1, 0, {nested(column), nested(Shape{Qt::Horizontal})}}),
                            nested(Shape{Qt::Vertical, 2, 0, {nested(output_row), piece(spacer)}})}})}};
  return {
      {"a port's row", port_row},
      {"an output's row, a stretch first", output_row},
      {"a column of rows, spaced, a spacer last", column},
      {"a header, its title growing", header},
      {"a node's layouts nested", node},
      {"stretches of two factors and none", Shape{Qt::Horizontal, 3, 5, {stretch(2), piece(label), stretch(0), piece(editor), stretch(1)}}},
      {"a hidden item among them", Shape{Qt::Vertical, -1, -1, {piece(label), piece(hidden), piece(editor)}}},
      {"an empty layout inside one", Shape{Qt::Vertical, -1, 0, {piece(label), nested(Shape{Qt::Horizontal}), piece(label)}}},
      {"items that shrink and one that does not", Shape{Qt::Horizontal, 4, 0, {piece(editor), piece(cell), piece(editor)}}},
  };
}

TEST(LinearLayoutTest, PlacesItsItemsWhereAQGraphicsLinearLayoutPlacesThem) {
  for (const Case& c : cases()) {
    QGraphicsScene scene;
    Built ours = built<LinearLayout>(scene, c.shape);
    Built qts = built<QGraphicsLinearLayout>(scene, c.shape);
    ASSERT_EQ(ours.widgets.size(), qts.widgets.size());
    for (const Qt::SizeHint which : {Qt::MinimumSize, Qt::PreferredSize, Qt::MaximumSize})
      EXPECT_EQ(ours.top->effectiveSizeHint(which), qts.top->effectiveSizeHint(which)) << c.name << " hint " << which;
    const QSizeF preferred = qts.top->effectiveSizeHint(Qt::PreferredSize);
    for (const QSizeF size : {QSizeF(), preferred * 0.6, preferred * 1.7 + QSizeF(13.5, 7.25), QSizeF(1, 1)}) {
      const auto mine = places(ours, size);
      const auto theirs = places(qts, size);
      for (size_t i = 0; i < mine.size(); ++i)
        EXPECT_EQ(mine[i], theirs[i]) << c.name << " at " << size.width() << "x" << size.height() << ", item " << i;
    }
  }
}

TEST(LinearLayoutTest, ItemsInsertedMovedAndRemovedAreLaidOutAsQtLaysThemOut) {
  QGraphicsScene scene;
  const Piece label{{54, 17}};
  const Piece editor{{80, 22}, {40, 22}};
  Shape two{Qt::Vertical, 2, 0, {piece(label), piece(editor)}};
  Built ours = built<LinearLayout>(scene, two);
  Built qts = built<QGraphicsLinearLayout>(scene, two);
  auto* mine = static_cast<LinearLayout*>(ours.top->layout());
  auto* theirs = static_cast<QGraphicsLinearLayout*>(qts.top->layout());
  // Inserted at the front (with a stretch before the last), and the first
  // one taken out again.
  for (auto [layout, widgets] : {std::pair<QGraphicsLayout*, std::vector<QGraphicsWidget*>*>{mine, &ours.widgets},
                                 std::pair<QGraphicsLayout*, std::vector<QGraphicsWidget*>*>{theirs, &qts.widgets}}) {
    QGraphicsWidget* added = make_widget(Piece{{20, 30}});
    widgets->insert(widgets->begin(), added);
    if (layout == mine) {
      mine->insertItem(0, added);
      mine->insertStretch(2, 1);
    } else {
      theirs->insertItem(0, added);
      theirs->insertStretch(2, 1);
    }
  }
  EXPECT_EQ(mine->count(), theirs->count());
  for (int i = 0; i < mine->count(); ++i)
    EXPECT_EQ(mine->itemAt(i) == ours.widgets[size_t(i)], theirs->itemAt(i) == qts.widgets[size_t(i)]) << i;
  EXPECT_EQ(places(ours, QSizeF(200, 140)), places(qts, QSizeF(200, 140)));
  mine->removeAt(1);
  theirs->removeAt(1);
  EXPECT_EQ(ours.widgets[1]->parentLayoutItem(), nullptr);
  ours.widgets.erase(ours.widgets.begin() + 1);
  qts.widgets.erase(qts.widgets.begin() + 1);
  EXPECT_EQ(mine->count(), theirs->count());
  EXPECT_EQ(places(ours, QSizeF(200, 140)), places(qts, QSizeF(200, 140)));
  // An item that grows asks its layout again.
  ours.widgets[0]->setPreferredSize(44, 50);
  qts.widgets[0]->setPreferredSize(44, 50);
  EXPECT_EQ(places(ours, QSizeF()), places(qts, QSizeF()));
}

TEST(LinearLayoutTest, KeepsNoHiddenWidgetOfItsOwn) {
  QGraphicsScene scene;
  const Shape row{Qt::Horizontal, -1, -1, {piece(Piece{{10, 10}}), stretch(1), piece(Piece{{20, 10}})}};
  // One of each arrangement is lent for the computations, with its widget:
  // a thousand layouts of one arrangement add none.
  Built first = built<LinearLayout>(scene, row);
  places(first, QSizeF());
  const int widgets = QApplication::allWidgets().size();
  const int lent = LinearLayout::lent_layout_count();
  std::vector<Built> many;
  for (int i = 0; i < 1000; ++i) {
    many.push_back(built<LinearLayout>(scene, row));
    places(many.back(), QSizeF());
  }
  EXPECT_EQ(QApplication::allWidgets().size(), widgets);
  EXPECT_EQ(LinearLayout::lent_layout_count(), lent);
}

}  // namespace
}  // namespace quorvel::ui
