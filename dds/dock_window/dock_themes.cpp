// The dock window's two looks: an application palette of fourteen roles and
// one application style sheet for the docking system's widgets and a few
// generic ones, made from fourteen colour slots.

#include <QApplication>
#include <QPalette>

#include "dock_window.h"

namespace quorvel::dock {

namespace {

struct Look {
  const char* active_fg;
  const char* inactive_fg;
  const char* focused_fg;
  int palette[14][3];
  const char* colour_slots[14];
};

constexpr QPalette::ColorRole ROLES[14] = {
    QPalette::Window,          QPalette::WindowText, QPalette::Base,        QPalette::AlternateBase,
    QPalette::Text,            QPalette::Button,     QPalette::ButtonText,  QPalette::Highlight,
    QPalette::HighlightedText, QPalette::ToolTipBase, QPalette::ToolTipText, QPalette::BrightText,
    QPalette::Link,            QPalette::LinkVisited};

const Look DARK{"#ffffff",
                "#d0d0d0",
                "#ffffff",
                {{30, 30, 30},
                 {220, 220, 220},
                 {25, 25, 25},
                 {35, 35, 35},
                 {220, 220, 220},
                 {45, 45, 45},
                 {220, 220, 220},
                 {42, 130, 218},
                 {255, 255, 255},
                 {45, 45, 45},
                 {220, 220, 220},
                 {255, 255, 255},
                 {220, 220, 220},
                 {220, 220, 220}},
                {"#1e1e1e", "#252525", "#dcdcdc", "#3a3a3a", "#2a82da", "#ffffff", "#2d2d2d", "#aaaaaa", "#3a3a3a",
                 "#2d2d2d", "#2a82da", "#ffffff", "#e81123", "#1e1e1e"}};

const Look LIGHT{"#1e1e1e",
                 "#4a4a4a",
                 "#1e1e1e",
                 {{240, 240, 240},
                  {30, 30, 30},
                  {255, 255, 255},
                  {245, 245, 245},
                  {30, 30, 30},
                  {230, 230, 230},
                  {30, 30, 30},
                  {0, 120, 215},
                  {255, 255, 255},
                  {255, 255, 225},
                  {30, 30, 30},
                  {0, 0, 0},
                  {30, 30, 30},
                  {30, 30, 30}},
                 {"#f0f0f0", "#e8e8e8", "#1e1e1e", "#d0d0d0", "#ffffff", "#1e1e1e", "#e4e4e4", "#666666", "#eaeaea",
                  "#e4e4e4", "#f0f0f0", "#1e1e1e", "#e81123", "#d0d0d0"}};

}  // namespace

void DockWindow::apply_dark_theme() { apply_theme(true); }

void DockWindow::apply_light_theme() { apply_theme(false); }

void DockWindow::apply_theme(bool dark) {
  const Look& look = dark ? DARK : LIGHT;
  tab_active_fg_ = look.active_fg;
  tab_inactive_fg_ = look.inactive_fg;
  tab_focused_active_fg_ = look.focused_fg;
  QPalette palette;
  for (int i = 0; i < 14; ++i)
    palette.setColor(ROLES[i], QColor(look.palette[i][0], look.palette[i][1], look.palette[i][2]));
  QApplication::setPalette(palette);
  const char* const* s = look.colour_slots;
  theme_stylesheet_ = qtads_stylesheet(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11],
                                       s[12], s[13]);
  qApp->setStyleSheet(theme_stylesheet_);
  // The docking system puts a default style sheet of its own on the dock
  // manager (its button icons come from it), and a widget's sheet overrides
  // the application's: the theme's rules follow it there, so they win.
  if (dock_manager_) dock_manager_->setStyleSheet(docking_stylesheet_ + "\n" + theme_stylesheet_);
}

QString DockWindow::qtads_stylesheet(const QString& bg, const QString& bg_alt, const QString& fg,
                                     const QString& border, const QString& tab_active_bg,
                                     const QString& tab_active_fg, const QString& tab_inactive_bg,
                                     const QString& tab_inactive_fg, const QString& tab_hover_bg,
                                     const QString& titlebar_bg, const QString& titlebar_active_bg,
                                     const QString& titlebar_active_fg, const QString& close_hover,
                                     const QString& splitter_bg) {
  const QString tab = "ads--CDockWidgetTab";
  const QString active = "ads--CDockWidgetTab[activeTab=\"true\"]";
  const QString focused = "ads--CDockAreaWidget[focused=\"true\"]";
  const QString bar = "ads--CDockAreaTitleBar";
  struct Rule {
    QString selectors;
    QString declarations;
  };
  const QString bar_buttons = bar + " > QPushButton, " + bar + " > QToolButton";
  const QString focused_bar_buttons = focused + " " + bar + " > QPushButton, " + focused + " " + bar + " > QToolButton";
  const Rule rules[] = {
      {"QMainWindow", "background-color: " + bg + "; color: " + fg + ";"},
      {tab, "background: " + tab_inactive_bg + "; color: " + tab_inactive_fg +
                "; border: none; border-bottom: 2px solid transparent; padding: 4px 8px; min-height: 20px;"},
      {tab + " *", "color: " + tab_inactive_fg + ";"},
      {tab + ":hover", "background: " + tab_hover_bg + "; color: " + fg + ";"},
      {tab + ":hover *", "color: " + fg + ";"},
      {active, "background: " + tab_active_bg + "; color: " + tab_active_fg + "; border-bottom: 2px solid #0078d7;"},
      {active + " *", "color: " + tab_active_fg + ";"},
      {"ads--CDockAreaWidget", "background: " + bg + "; border: 1px solid " + border + ";"},
      {bar, "background: " + titlebar_bg + "; min-height: 24px; border-bottom: 1px solid " + border + ";"},
      {tab + " > QPushButton, " + tab + " > QToolButton, " + bar_buttons,
       "background: transparent; color: " + tab_inactive_fg +
           "; border: none; padding: 2px; border-radius: 2px; icon-size: 14px; qproperty-iconSize: 14px;"},
      {bar + " > QPushButton *, " + bar + " > QToolButton *", "color: " + tab_inactive_fg + ";"},
      {bar + " > QToolButton::menu-indicator, " + tab + " > QToolButton::menu-indicator", "image: none; width: 0px;"},
      {tab + " > QPushButton:hover, " + tab + " > QToolButton:hover, " + bar + " > QPushButton:hover, " + bar +
           " > QToolButton:hover",
       "background: " + tab_hover_bg + "; color: " + fg + ";"},
      {bar + " > QPushButton:hover *, " + bar + " > QToolButton:hover *", "color: " + fg + ";"},
      {"#dockAreaCloseButton:hover, #tabCloseButton:hover", "background: " + close_hover + "; border-radius: 2px;"},
      {"#dockAreaCloseButton:hover *, #tabCloseButton:hover *", "color: #ffffff;"},
      {focused + " " + bar, "background: " + titlebar_active_bg + ";"},
      {focused_bar_buttons, "color: " + titlebar_active_fg + ";"},
      {focused + " " + bar + " > QPushButton *, " + focused + " " + bar + " > QToolButton *",
       "color: " + titlebar_active_fg + ";"},
      {focused + " " + active, "background: " + titlebar_active_bg + "; color: " + titlebar_active_fg + ";"},
      {focused + " " + active + " *", "color: " + titlebar_active_fg + ";"},
      {"ads--CDockSplitter::handle", "background: " + splitter_bg + ";"},
      {"ads--CDockContainerWidget", "background: " + bg + ";"},
      {"ads--CDockManager", "background: " + bg + ";"},
      {"QLabel", "color: " + fg + ";"},
      {tab + " QLabel, " + tab + " #dockWidgetTabLabel, " + tab + " ads--CElidingLabel",
       "color: " + tab_inactive_fg + ";"},
      {tab + ":hover QLabel, " + tab + ":hover #dockWidgetTabLabel, " + tab + ":hover ads--CElidingLabel",
       "color: " + fg + ";"},
      {active + " QLabel, " + active + " #dockWidgetTabLabel, " + active + " ads--CElidingLabel",
       "color: " + tab_active_fg + ";"},
      {focused + " " + active + " QLabel, " + focused + " " + active + " #dockWidgetTabLabel, " + focused + " " +
           active + " ads--CElidingLabel",
       "color: " + titlebar_active_fg + ";"},
      {"QTableWidget", "background-color: " + bg_alt + "; color: " + fg + "; gridline-color: " + border +
                           "; border: 1px solid " + border + ";"},
      {"QTableWidget QHeaderView::section",
       "background-color: " + titlebar_bg + "; color: " + fg + "; border: 1px solid " + border + "; padding: 4px;"},
      {"QStatusBar", "background: " + bg + "; color: " + fg + "; border-top: 1px solid " + border + ";"},
      {"QToolBar", "background: " + bg_alt + "; border-bottom: 1px solid " + border + "; spacing: 4px; padding: 2px;"},
      {"QToolBar QToolButton, QToolBar QPushButton",
       "background: transparent; color: " + fg +
           "; border: 1px solid transparent; border-radius: 3px; padding: 4px 8px;"},
      {"QToolBar QToolButton:hover, QToolBar QPushButton:hover",
       "background: " + tab_hover_bg + "; border: 1px solid " + border + ";"},
      {"QToolBar QToolButton:checked, QToolBar QPushButton:checked",
       "background: " + tab_active_bg + "; color: " + tab_active_fg + ";"},
  };
  QString text;
  for (const Rule& r : rules) text += r.selectors + " { " + r.declarations + " }\n";
  return text;
}

}  // namespace quorvel::dock
