#pragma once
// A text of a node item (a port's label, a field's label, the node's title)
// as a style-sheeted QLabel inside a proxy widget would show it, drawn by the
// item itself. A node on the canvas carries a dozen such texts; a QLabel with
// a sheet of its own and a proxy for each made them the costliest part of a
// node item, in time and memory. Here one QLabel per look (sheet, text
// format, background) serves every text of that look: it gives each item its
// size hints and draws its text into it, the way the proxy has the label draw
// itself, so sizes, fonts, colours, elision and pixels are the label's. The
// item takes no mouse buttons and no hover, as the label passed every press
// on to what lies under it; a tooltip set on the item shows as the label's.
//
// A label can keep its drawing: an image in device pixels, drawn at the
// label's place within a pixel and blitted, as Qt's device coordinate cache
// draws an item. Qt's cache, one per widget painted on, moves the image it
// holds by any translation, fractions of a pixel too: a label showed the
// place within a pixel it was last drawn at on that widget, a pixel off a
// fresh drawing or one kept for another widget (the node images drawn ahead
// of a wheel notch). The images here are found by look, text, scale and
// place within a pixel, and shared by every label they fit: what a label
// shows depends on where it is drawn alone.

#include <QGraphicsWidget>
#include <QString>

class QLabel;

namespace quorvel::ui {

class PaintedLabel : public QGraphicsWidget {
  Q_OBJECT
 public:
  struct Look {
    QString style_sheet;
    Qt::TextFormat format = Qt::AutoText;
    // The label's window draws no background of its own.
    bool translucent = false;
  };

  PaintedLabel(const QString& text, Look look, Qt::Alignment alignment = Qt::Alignment(),
               QGraphicsItem* parent = nullptr);

  const QString& text() const { return text_; }
  const Look& look() const { return look_; }
  Qt::Alignment alignment() const { return alignment_; }
  // As on the label, neither asks the layouts for a new size (the proxy's
  // size hints were kept until updateGeometry).
  void set_text(const QString& text);
  void set_style_sheet(const QString& style_sheet);
  void set_alignment(Qt::Alignment alignment);
  // What the label would ask for with the current text and look.
  QSize label_size_hint() const;
  QSize label_minimum_size_hint() const;
  // The label's adjustSize: the item takes that size now.
  void adjust_label_size();
  // The label's own minimum size (it is never drawn smaller).
  void set_label_minimum_size(QSize size);
  // The label that sizes and draws this text, set to it (one label serves
  // every text of a look).
  const QLabel& styled_label() const;
  // Whether the label blits its kept drawing (see above) rather than
  // drawing its text at every repaint.
  void keep_drawing(bool keep) { keep_drawing_ = keep; }
  bool keeps_drawing() const { return keep_drawing_; }
  // Drops every kept drawing and Qt's pixmap cache with them, and what
  // finds them: for when none of them will be shown again (another
  // project opens).
  static void forget_kept_drawings();
  // How many texts find a kept drawing now (tests read it).
  static size_t kept_drawings_found();

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;

 protected:
  QSizeF sizeHint(Qt::SizeHint which, const QSizeF& constraint = QSizeF()) const override;

 private:
  // Draws the label over the part of it `exposed` covers (item coordinates).
  void draw_label(QPainter* painter, const QRectF& exposed);
  void draw_kept(QPainter* painter);

  QString text_;
  Look look_;
  Qt::Alignment alignment_;
  QSize label_minimum_;
  bool keep_drawing_ = false;
};

}  // namespace quorvel::ui
