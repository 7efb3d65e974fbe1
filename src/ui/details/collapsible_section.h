#pragma once
// A titled section whose content area collapses and expands with a short
// animation of its maximum height; the properties panel and the appearance
// editor build their groups from it. Styled from the theme's
// components.panels.details when built; it does not follow later changes.

#include <QIcon>
#include <QString>
#include <QWidget>

#include "ui/common/theme_values.h"

class QFrame;
class QLabel;
class QLayout;
class QPropertyAnimation;
class QPushButton;
class QVBoxLayout;

namespace quorvel::ui {

class ModernCollapsibleSection : public QWidget {
  Q_OBJECT
 public:
  // Throws theme::ThemeKeyError when one of the section's required keys is
  // missing; the section starts expanded.
  explicit ModernCollapsibleSection(const QString& title = {}, QWidget* parent = nullptr);

  // Appends to the content area, top to bottom.
  void add_widget(QWidget* widget);
  void add_layout(QLayout* layout);

  // Switches collapsed/expanded; without animation the content area takes its
  // rest state at once.
  void toggle_collapsed(bool animate = true);

  // The arrow: pointing down when expanded, right otherwise.
  static QIcon create_arrow_icon(bool expanded = true);
  void update_arrow_icon();

  bool is_collapsed() const { return is_collapsed_; }
  const QString& title() const { return title_; }
  int animation_duration() const { return animation_duration_; }
  QFrame* header() const { return header_; }
  QPushButton* arrow_button() const { return arrow_button_; }
  QLabel* title_label() const { return title_label_; }
  QFrame* content_frame() const { return content_frame_; }
  QVBoxLayout* content_layout() const { return content_layout_; }
  QPropertyAnimation* animation() const { return animation_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // Builds the header bar from the theme's details section.
  QFrame* create_header(const theme::Section& styles);
  void _on_animation_finished();

  bool is_collapsed_ = true;
  QString title_;
  int animation_duration_ = 150;
  QVBoxLayout* main_layout_ = nullptr;
  QPushButton* arrow_button_ = nullptr;
  QLabel* title_label_ = nullptr;
  QFrame* header_ = nullptr;
  QFrame* content_frame_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
  QPropertyAnimation* animation_ = nullptr;
};

}  // namespace quorvel::ui
