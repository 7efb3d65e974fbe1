#pragma once
// A one-line label of the properties panel that never makes the panel wider
// than the window gives it: it shows as much of its text as its width
// allows, ending in an ellipsis, with the whole text as its tooltip then.
// It asks for the whole text's width and makes do with an ellipsis.

#include <QLabel>
#include <QString>

namespace quorvel::ui {

class ElidingLabel : public QLabel {
  Q_OBJECT
 public:
  explicit ElidingLabel(const QString& text = {}, QWidget* parent = nullptr);

  // The whole text (text() is what is shown).
  void set_full_text(const QString& text);
  const QString& full_text() const { return full_text_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void show_what_fits();

  QString full_text_;
};

}  // namespace quorvel::ui
