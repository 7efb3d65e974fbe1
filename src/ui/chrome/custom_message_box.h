#pragma once
// The themed, frameless message box that stands in for the platform one: it
// covers its parent, dims it, and shows a card with title, Markdown text, an
// optional standard icon and themed buttons. The static operations return the
// code of the clicked button (the values of Qt's standard buttons), 1 for a
// button made from a label text, and 0 when the box is dismissed; in an
// unattended run (unattended.h) they open nothing, write the box as a line on
// standard error and return 0.

#include <QString>
#include <QStringList>
#include <variant>

#include "ui/chrome/covering_dialog.h"

class QFrame;
class QHBoxLayout;
class QPixmap;
class QPushButton;

namespace quorvel::ui {

class CustomMessageBox : public CoveringDialog {
  Q_OBJECT
 public:
  // Button codes; each but NoButton is one bit, combined with bitwise or.
  static constexpr int NoButton = 0;
  static constexpr int Ok = 1024;
  static constexpr int Save = 2048;
  static constexpr int SaveAll = 4096;
  static constexpr int Open = 8192;
  static constexpr int Yes = 16384;
  static constexpr int YesToAll = 32768;
  static constexpr int No = 65536;
  static constexpr int NoToAll = 131072;
  static constexpr int Abort = 262144;
  static constexpr int Retry = 524288;
  static constexpr int Ignore = 1048576;
  static constexpr int Close = 2097152;
  static constexpr int Cancel = 4194304;
  static constexpr int Discard = 8388608;
  static constexpr int Help = 16777216;
  static constexpr int Apply = 33554432;
  static constexpr int Reset = 67108864;
  static constexpr int RestoreDefaults = 134217728;

  // The four codes that callers test results against.
  struct StandardButton {
    static constexpr int Ok = 1024;
    static constexpr int Yes = 16384;
    static constexpr int No = 65536;
    static constexpr int Cancel = 4194304;
  };

  // What the button row is made of: nothing (one "OK"), a combination of
  // codes (only Ok, Yes, No and Cancel make buttons), or a list of labels.
  using Buttons = std::variant<std::monostate, int, QStringList>;

  // Throws theme::ThemeKeyError when a required member of
  // components.dialogs.message_box is missing.
  explicit CustomMessageBox(QWidget* parent = nullptr, const QString& title = {},
                            const QString& text = {}, const QString& icon = {},
                            const Buttons& buttons = {});

  static int information(QWidget* parent, const QString& title, const QString& text,
                         const Buttons& buttons = Ok);
  static int warning(QWidget* parent, const QString& title, const QString& text,
                     const Buttons& buttons = Ok);
  static int critical(QWidget* parent, const QString& title, const QString& text,
                      const Buttons& buttons = Ok);
  // `defaultButton` is accepted and marks no button; callers rely only on the
  // returned code.
  static int question(QWidget* parent, const QString& title, const QString& text,
                      const Buttons& buttons = Yes | No, int defaultButton = No);
  static int about(QWidget* parent, const QString& title, const QString& text);
  // A warning whose Markdown `text` is followed by `lines`, each shown on a
  // line of its own as plain text; a list taller than the box may be
  // scrolls. Unattended, the text and the lines go out as one report.
  static int warning_list(QWidget* parent, const QString& title, const QString& text, const QStringList& lines);
  // The same with the information icon.
  static int information_list(QWidget* parent, const QString& title, const QString& text, const QStringList& lines);

  // The box of warning_list, to show as a caller likes.
  CustomMessageBox(QWidget* parent, const QString& title, const QString& text, const QStringList& lines,
                   const QString& icon);

  // A 32 x 32 pixmap of the current style's icon for "Information",
  // "Warning", "Critical" or "Question"; a null pixmap for any other text.
  QPixmap get_standard_icon(const QString& icon_type) const;

  QFrame* container() const { return container_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void init_ui(const QString& title, const QString& text, const QString& icon,
               const Buttons& buttons, const QStringList& lines = {});
  void add_standard_buttons(int buttons, QHBoxLayout* layout);
  QPushButton* add_button(const QString& text, QHBoxLayout* layout, int role = 0);

  QFrame* container_ = nullptr;
};

}  // namespace quorvel::ui
