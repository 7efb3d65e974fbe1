// The title-colour pass: the docking system re-polishes its tab and title-bar
// widgets while the window runs, so every 250 ms (and after each new tab) the
// tab widgets, their labels and the title-bar buttons get their theme colour
// again; the title bar's menu button shows a bold "v", its undock button a
// square outline, and every other button icon is tinted to the colour.

#include <QAbstractButton>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QVariant>

#include "dock_window.h"

namespace quorvel::dock {

namespace {

bool contains(const QString& text, const char* part) { return text.contains(QLatin1String(part)); }

// The title-bar buttons by object name: those of newer versions of the
// docking system and those of the version this machine carries.
bool is_menu_button_name(const QString& name) {
  return name == "dockAreaMenuButton" || name == "tabsMenuButton";
}
bool is_undock_button_name(const QString& name) {
  return name == "dockAreaUndockButton" || name == "detachGroupButton";
}
bool is_title_bar_button_name(const QString& name) {
  return is_menu_button_name(name) || is_undock_button_name(name) || name == "dockAreaCloseButton" ||
         name == "dockAreaAutoHideButton";
}

}  // namespace

void DockWindow::store_icon(const IconKey& key, const QIcon& icon) {
  while (icon_cache_.size() >= ICON_CACHE_LIMIT && !icon_order_.empty()) {
    const IconKey oldest = icon_order_.front();
    icon_order_.pop_front();
    auto it = icon_cache_.find(oldest);
    if (it != icon_cache_.end()) {
      tinted_source_.erase(it->second.first.cacheKey());
      icon_cache_.erase(it);
    }
  }
  icon_order_.push_back(key);
  icon_cache_[key] = {icon, std::prev(icon_order_.end())};
  if (key.first != -1) tinted_source_[icon.cacheKey()] = key.first;
}

QIcon DockWindow::make_square_icon(const QString& fg) {
  const IconKey key{-1, fg};
  if (auto it = icon_cache_.find(key); it != icon_cache_.end()) {
    icon_order_.splice(icon_order_.end(), icon_order_, it->second.second);
    return it->second.first;
  }
  QIcon icon;
  for (int s : {12, 14, 16, 18, 20}) {
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen{QColor(fg)};
    pen.setWidth(1);
    painter.setPen(pen);
    const int inset = 2;
    painter.drawRect(inset, inset, s - 2 * inset - 1, s - 2 * inset - 1);
    painter.end();
    icon.addPixmap(pm);
  }
  store_icon(key, icon);
  return icon;
}

QIcon DockWindow::tinted_icon(const QIcon& icon, const QString& fg) {
  // A button shows the tinted icon after a pass; its source is what counts,
  // so one entry serves every later pass (tinting keeps only the alpha, so
  // the tinted icon itself is as good a template as the source).
  qint64 source = icon.cacheKey();
  if (auto origin = tinted_source_.find(source); origin != tinted_source_.end()) source = origin->second;
  const IconKey key{source, fg};
  if (auto it = icon_cache_.find(key); it != icon_cache_.end()) {
    icon_order_.splice(icon_order_.end(), icon_order_, it->second.second);
    return it->second.first;
  }
  QIcon tinted;
  for (int s : {12, 14, 16, 18, 20, 24}) {
    QPixmap pm = icon.pixmap(s, s);
    if (pm.isNull()) continue;
    QPainter painter(&pm);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pm.rect(), QColor(fg));
    painter.end();
    tinted.addPixmap(pm);
  }
  store_icon(key, tinted);
  return tinted;
}

void DockWindow::enforce_tab_text_colors() {
  const QString active = tab_active_fg_.isEmpty() ? "#ffffff" : tab_active_fg_;
  const QString inactive = tab_inactive_fg_.isEmpty() ? "#d0d0d0" : tab_inactive_fg_;
  const QString focused = tab_focused_active_fg_.isEmpty() ? active : tab_focused_active_fg_;
  const QList<QWidget*> widgets = findChildren<QWidget*>();
  for (QWidget* w : widgets) {
    const QString cls = w->metaObject()->className();
    const QString name = w->objectName();
    QWidget* parent = w->parentWidget();
    const QString parent_cls = parent ? parent->metaObject()->className() : QString();
    const bool target = contains(cls, "DockWidgetTab") || contains(cls, "ElidingLabel") ||
                        name == "dockWidgetTabLabel" || name == "tabTextLabel" ||
                        (contains(cls, "Button") && contains(parent_cls, "DockAreaTitleBar")) ||
                        is_title_bar_button_name(name);
    if (!target) continue;
    QWidget* tab = w;
    while (tab && !contains(tab->metaObject()->className(), "DockWidgetTab")) tab = tab->parentWidget();
    const bool is_active = tab && tab->property("activeTab").toBool();
    const bool is_focused = tab && tab->property("focused").toBool();
    const QString fg = is_active ? (is_focused ? focused : active) : inactive;
    QPalette palette = w->palette();
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText,
                                     QPalette::Link, QPalette::LinkVisited})
      palette.setColor(role, QColor(fg));
    w->setPalette(palette);
    w->setStyleSheet("color: " + fg + ";");
    auto* button = qobject_cast<QAbstractButton*>(w);
    if (!button) continue;
    const bool is_titlebar_btn = contains(parent_cls, "DockAreaTitleBar");
    if (is_titlebar_btn && is_menu_button_name(name)) {
      // The style sheet first: its polish would bring the docking system's
      // own icon back.
      button->setStyleSheet("color: " + fg + "; font-weight: 700;");
      button->setIcon(QIcon());
      button->setText("v");
      continue;
    }
    const QIcon icon = button->icon();
    if (is_titlebar_btn && (is_undock_button_name(name) || contains(cls, "Undock") || contains(cls, "Detach"))) {
      button->setIcon(make_square_icon(fg));
      button->setText("");
      continue;
    }
    if (icon.isNull()) {
      if (is_undock_button_name(name)) button->setIcon(make_square_icon(fg));
      continue;
    }
    button->setIcon(tinted_icon(icon, fg));
  }
}

}  // namespace quorvel::dock
