/*
 * Builds the editor's menu row: drop-down menus on the left, compile and run buttons in the centre
 * and an account button on the right. CustomMenuBar does the placing and lets an open menu follow
 * the pointer along the titles; MenuBar fills it and turns clicks into its own signals, which
 * carry out no command here. Settings come from and go back to the APP_CONFIG document, and the
 * compile, run and account buttons change their look when a status call or a session signal
 * arrives. The Open Recent and Examples submenus are emptied and filled again at each rebuild.
 */
#include "ui/shell/top_app_menu.h"

#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>
#include <iostream>
#include <system_error>

#include "foundation/color_utils.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/diagnostic_line.h"
#include "foundation/json_truth.h"
#include "foundation/localization_manager.h"
#include "services/auth_session.h"
#include "ui/account/login_dialog.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/common/image_files.h"

namespace quorvel::ui {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> MENUBAR_SECTION{"components", "main_window", "menubar"};

// The menu bar's section of the theme; every level must be there.
theme::Section menubar_section() {
  theme::Section section(MENUBAR_SECTION);
  (void)section.value({});
  return section;
}

QString qstr(const fs::path& path) { return QString::fromStdString(path.string()); }

// Takes every entry out of a rebuilt menu and deletes it: entries the menu
// bar made belong to the main window, so clear() alone would keep them.
void empty_menu(QMenu* menu) {
  // actions() returns a list of its own, so taking entries out of the menu inside the loop does
  // not disturb the iteration.
  const QList<QAction*> actions = menu->actions();
  for (QAction* action : actions) {
    menu->removeAction(action);
    // A submenu owns the action that stands for it, so deleting the submenu takes that action
    // along. deleteLater puts the deletion off to the event loop, so an entry whose own click
    // leads to a rebuild is not destroyed while it is still emitting.
    if (QMenu* sub = action->menu(); sub && sub->parent() == menu)
      sub->deleteLater();
    else
      action->deleteLater();
  }
}

// Menu entries show their text as it is: an "&" would otherwise be read as
// the mark of a keyboard mnemonic and drawn as an underline.
QString menu_text(const QString& text) { return QString(text).replace('&', "&&"); }

// After its menu closes, a menu button keeps its hover look until the pointer
// crosses it again: the menu held the pointer, so the button saw no leave.
void drop_stale_hover(QToolButton* btn) {
  // With the pointer still over the button, the hover look is right and stays.
  if (!btn || btn->rect().contains(btn->mapFromGlobal(QCursor::pos()))) return;
  if (!btn->testAttribute(Qt::WA_UnderMouse)) return;
  // The style draws the hover look from this attribute, so it is cleared before the Leave event
  // and the repaint. The event also lets the button's own leave handling run, as a real departure
  // would.
  btn->setAttribute(Qt::WA_UnderMouse, false);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(btn, &leave);
  btn->update();
}

// Decides by Unicode category, so digits, spaces and punctuation count as uncased;
// python_title_case starts a new word after them.
bool is_cased(QChar c) {
  const QChar::Category cat = c.category();
  return cat == QChar::Letter_Uppercase || cat == QChar::Letter_Lowercase ||
         cat == QChar::Letter_Titlecase;
}

}  // namespace

// ---- ZoomIconButton ---------------------------------------------------------

ZoomIconButton::ZoomIconButton(QWidget* parent) : QToolButton(parent) {
  // The icon starts at the size the animation starts from, so the first hover grows it without a
  // jump.
  setIconSize(_start_size);
  _anim = new QVariantAnimation(this);
  _anim->setDuration(150);
  _anim->setStartValue(_start_size);
  _anim->setEndValue(_end_size);
  connect(_anim, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { setIconSize(value.toSize()); });
  apply_theme_styles();
}

void ZoomIconButton::apply_theme_styles() {
  const theme::Section buttons = menubar_section().sub({"execution_buttons"});
  auto value = [&buttons](std::string_view key, const char* fallback) {
    return buttons.text_or({key}, fallback);
  };
  // The six values are filled in by one arg() call, which replaces all the markers in a single
  // pass: a "%" inside a theme value is not taken for a marker. Their order must match %1 to %6.
  setStyleSheet(QString("QToolButton { background-color: %1; border: %2; border-radius: %3; padding: %4; }\n"
                        "QToolButton:hover { background-color: %5; }\n"
                        "QToolButton:pressed { background-color: %6; }")
                    .arg(value("background_color", "transparent"), value("border", "none"),
                         value("border_radius", "4px"), value("padding", "4px"),
                         value("hover_background_color", "rgba(255, 255, 255, 0.1)"),
                         value("pressed_background_color", "rgba(255, 255, 255, 0.15)")));
}

void ZoomIconButton::enterEvent(QEnterEvent* event) {
  // Only the direction changes while the animation runs, so a pointer that leaves 60 ms after
  // entering makes the icon shrink from the size it has reached. start() is for a stopped
  // animation; called on a stopped backward one, it begins at the large end.
  _anim->setDirection(QAbstractAnimation::Forward);
  if (_anim->state() == QAbstractAnimation::Stopped) _anim->start();
  QToolButton::enterEvent(event);
}

void ZoomIconButton::leaveEvent(QEvent* event) {
  _anim->setDirection(QAbstractAnimation::Backward);
  if (_anim->state() == QAbstractAnimation::Stopped) _anim->start();
  QToolButton::leaveEvent(event);
}

// ---- CustomMenuBar ------------------------------------------------------------

CustomMenuBar::CustomMenuBar(QWidget* parent) : QWidget(parent), theme_(menubar_section()) {
  setObjectName("CustomMenuBar");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // A plain QWidget subclass does not paint a style sheet background without this attribute.
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QString("QWidget#CustomMenuBar { background-color: %1; border-bottom: %2; }")
                    .arg(theme_.text({"background_color"}), theme_.text_or({"border_bottom"}, "none")));
  // Required here so a theme without them fails when the bar is built.
  (void)theme_.text({"text_color"});
  (void)theme_.text({"item_selected_background_color"});

  left_container_ = new QWidget(this);
  left_layout_ = new QHBoxLayout(left_container_);
  left_layout_->setContentsMargins(8, 4, 8, 4);
  left_layout_->setSpacing(4);
  layout->addWidget(left_container_);
  // The stretch takes the spare width and keeps the right container at the right edge.
  layout->addStretch(1);

  right_container_ = new QWidget(this);
  right_layout_ = new QHBoxLayout(right_container_);
  right_layout_->setContentsMargins(8, 4, 16, 4);
  right_layout_->setSpacing(10);
  layout->addWidget(right_container_);

  // Created last, so it is stacked above the other two where they overlap.
  center_container_ = new QWidget(this);
  // The centre container is not in the outer layout, so it takes no room from the other two;
  // place_center_group sets its size and position by hand.
  center_layout_ = new QHBoxLayout(center_container_);
  center_layout_->setContentsMargins(0, 0, 0, 0);
  center_layout_->setSpacing(20);
}

// Adds a title button with an empty menu and returns the menu for the caller to fill. The button
// is the menu's parent, so the menu goes when the button goes. A second menu of the same title
// gets its own button, but get_menu_button then finds the later one.
QMenu* CustomMenuBar::add_menu(const QString& title, const QIcon& icon) {
  auto* btn = new QToolButton(left_container_);
  btn->setText(title);
  if (!icon.isNull()) btn->setIcon(icon);
  btn->setPopupMode(QToolButton::InstantPopup);
  btn->setStyleSheet(QString("QToolButton { padding: 5px 10px; border: none; border-radius: 4px; color: %1; }\n"
                             "QToolButton:hover { background-color: %2; }\n"
                             "QToolButton:pressed { background-color: %2; }\n"
                             "QToolButton::menu-indicator { image: none; }")
                         .arg(theme_.text({"text_color"}), theme_.text({"item_selected_background_color"})));
  auto* menu = new QMenu(btn);
  btn->setMenu(menu);
  // These two signals keep active_button_ and the application-wide event filter in step with the
  // open menu.
  connect(menu, &QMenu::aboutToShow, this, [this, btn] { _on_menu_show(btn); });
  connect(menu, &QMenu::aboutToHide, this, [this, btn] { _on_menu_hide(btn); });
  left_layout_->addWidget(btn);
  menu_buttons_[title] = btn;
  return menu;
}

QToolButton* CustomMenuBar::get_menu_button(const QString& title) const {
  return menu_buttons_.value(title, nullptr);
}

ZoomIconButton* CustomMenuBar::add_action_button(const QIcon& icon, const QString& tooltip,
                                                 std::function<void()> callback) {
  auto* btn = new ZoomIconButton(center_container_);
  btn->setIcon(icon);
  btn->setToolTip(tooltip);
  btn->setAutoRaise(true);
  btn->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // An empty callback leaves the button unconnected, as calling an empty std::function would
  // throw.
  if (callback) connect(btn, &QToolButton::clicked, this, [callback] { callback(); });
  center_layout_->addWidget(btn);
  // No layout sizes the centre container, so it has to be grown by hand for the new button. Its
  // position is corrected at the next place_center_group.
  center_container_->adjustSize();
  return btn;
}

void CustomMenuBar::add_right_widget(QWidget* widget) { right_layout_->addWidget(widget); }

void CustomMenuBar::_on_menu_show(QToolButton* btn) {
  active_button_ = btn;
  // An open menu is a popup that grabs the mouse, so the bar itself gets no moves while it is
  // open. Filtering the application's events shows them whichever object they are sent to.
  qApp->installEventFilter(this);
}

void CustomMenuBar::_on_menu_hide(QToolButton* btn) {
  // Once the menu is gone, so the pointer's place is known again.
  QTimer::singleShot(0, btn, [btn] { drop_stale_hover(btn); });
  // A menu that closes after another has become the active one must not clear the other's state or
  // take its filter away.
  if (active_button_ != btn) return;
  active_button_ = nullptr;
  qApp->removeEventFilter(this);
}

// While a menu is open, moving the pointer onto another title closes that menu and opens the one
// under the pointer. The move is not swallowed: the base class's answer lets it travel on to its
// receiver.
bool CustomMenuBar::eventFilter(QObject* obj, QEvent* event) {
  if (active_button_ && event->type() == QEvent::MouseMove) {
    const auto* move = static_cast<QMouseEvent*>(event);
    // The event's local position belongs to whichever widget receives it, often the open menu, so
    // the global one is mapped instead.
    const QPoint local = left_container_->mapFromGlobal(move->globalPosition().toPoint());
    if (left_container_->rect().contains(local)) {
      // childAt gives the innermost widget, or null in a gap between titles; the climb through the
      // parents then ends at a title button or at null.
      QWidget* child = left_container_->childAt(local);
      while (child && !qobject_cast<QToolButton*>(child)) child = child->parentWidget();
      auto* target = qobject_cast<QToolButton*>(child);
      if (target && target != active_button_) {
        // Closing runs _on_menu_hide, which clears active_button_ and removes the filter; showing
        // the next menu sets both again. The order matters, and so does taking target beforehand.
        // showMenu returns only once its menu has closed, so code after it must not count on
        // active_button_ being the target.
        if (active_button_->menu()) active_button_->menu()->close();
        target->showMenu();
      }
    }
  }
  return QWidget::eventFilter(obj, event);
}

void CustomMenuBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place_center_group();
}

// Centres the group on the bar but starts it no further left than the end of the menus. With a bar
// 1000 wide, a group of 200 and menus ending at 480, the centred place is 400 and the group goes
// to 480. Floor division matters for negative room: -99 gives -50, where plain C++ division gives
// -49.
void CustomMenuBar::place_center_group() {
  center_container_->adjustSize();
  // Floor division, as the bar may be narrower than the group.
  auto floor_half = [](int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
  // Centred, but never over the menus: in a narrow window the centre group
  // covered the last menu titles (Help first).
  const int centred = floor_half(width() - center_container_->width());
  // QRect::right() is the last column inside the rectangle, so the first free one is one further.
  const int after_menus = left_container_->geometry().right() + 1;
  center_container_->move(std::max(centred, after_menus), floor_half(height() - center_container_->height()));
}

// ---- ClickableBadge -------------------------------------------------------------

ClickableBadge::ClickableBadge(const QString& text, QWidget* parent) : QToolButton(parent) {
  setText(text);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QToolButton::clicked, this, &ClickableBadge::_on_click);
}

// ---- MenuBar --------------------------------------------------------------------

MenuBar::MenuBar(QWidget* main_window, std::filesystem::path assets_path)
    : QObject(nullptr), app_theme_(menubar_section()), main_window_(main_window) {
  const Constants& c = constants();
  // The order sets precedence: when two folders hold examples for a package of the same name, the
  // earlier folder's are listed.
  example_scan_dirs = {c.PLUGINS_PATH, c.DOWNLOADED_PLUGINS_PATH, c.USER_PLUGINS_PATH};
  // Kept in a replaceable function, so the dialog can be swapped for another or, with an empty
  // function, left out.
  run_login_dialog = [](QWidget* parent) {
    LoginDialog dialog(parent);
    dialog.exec();  // the menu learns the outcome from the session's signals
  };
  assets_path_ = assets_path.empty() ? c.IMG_PATH : std::move(assets_path);
  // The result may be null when the theme has no such colour; colorize_icon then uses the image as
  // it is.
  auto colour = [this](std::string_view key) {
    return app_theme_.find({"execution_buttons", "icons", key});
  };
  play_icon_readable_ = image_file_readable(qstr(assets_path_ / "play_icon.png"));
  stop_icon_readable_ = image_file_readable(qstr(assets_path_ / "stop_icon.png"));
  compile_icon_readable_ = image_file_readable(qstr(assets_path_ / "compile_icon.png"));
  play_icon_ = colorize_icon(qstr(assets_path_ / "play_icon.png"), colour("execute_run_color"));
  stop_icon_ = colorize_icon(qstr(assets_path_ / "stop_icon.png"), colour("execute_stop_color"));
  compile_done_icon_ = colorize_icon(qstr(assets_path_ / "compile_icon.png"), colour("compile_success_color"));
  compile_undone_icon_ = colorize_icon(qstr(assets_path_ / "compile_icon.png"), colour("compile_error_color"));
  // The icons must be loaded by now, as the menu bar's setup gives them to the centre buttons. The
  // account badge comes after it because it is placed in the bar made there.
  setup_menu_bar();
  setup_account_badge();
}

// Recolours an image while keeping its shape. SourceIn paints the colour only as strongly as the
// image is opaque: with an opaque tint, a pixel of alpha 128 becomes the tint at alpha 128, and a
// clear pixel stays clear. An unreadable image or a null colour gives the plain icon of the path.
QIcon MenuBar::colorize_icon(const QString& icon_path, const theme::Json* color_str) {
  QPixmap source(icon_path);
  if (source.isNull() || !color_str) return QIcon(icon_path);
  QPixmap tinted(source.size());
  tinted.fill(Qt::transparent);
  QPainter painter(&tinted);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
  painter.drawPixmap(0, 0, source);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(tinted.rect(), ColorUtils::parse_color(*color_str));
  // Painting has to end before the pixmap is handed on to the icon.
  painter.end();
  return QIcon(tinted);
}

// Makes an entry owned by the main window; placing it in a menu is left to the caller. A null
// signal leaves it unconnected, for callers that connect it themselves.
QAction* MenuBar::_create_action(const QString& text, Signal signal, const QString& shortcut,
                                 bool checkable, bool checked) {
  auto* action = new QAction(menu_text(text), main_window_);
  if (!shortcut.isEmpty()) {
    action->setShortcut(QKeySequence(shortcut));
    // A shortcut works only for an action that sits on a widget. Adding it to the window makes the
    // key work without a menu entry, as the Compile action needs.
    main_window_->addAction(action);
  }
  if (signal) connect(action, &QAction::triggered, this, [this, signal] { (this->*signal)(); });
  if (checkable) {
    action->setCheckable(true);
    action->setChecked(checked);
  }
  return action;
}

void MenuBar::setup_menu_bar() {
  // The menus recorded in menus_ below are those find_action can search, under the titles used as
  // keys. Open Recent and Examples are kept in members of their own and are not found that way.
  menu_bar_ = new CustomMenuBar(main_window_);

  QMenu* file = menu_bar_->add_menu("File");
  menus_["File"] = file;
  file->addAction(_create_action("New", &MenuBar::new_file, "Ctrl+N"));
  file->addAction(_create_action("Open", &MenuBar::open_file, "Ctrl+O"));
  file->addAction(_create_action("Save", &MenuBar::save_file, "Ctrl+S"));
  file->addAction(_create_action("Save As...", &MenuBar::save_as_file, "Ctrl+Shift+S"));
  recent_menu_ = file->addMenu("Open Recent");
  populate_recent_projects();
  file->addSeparator();
  QMenu* import_export = file->addMenu("Import/Export");
  menus_["Import/Export"] = import_export;
  import_export->addAction(_create_action("Import Data...", &MenuBar::import_data));
  import_export->addAction(_create_action("Export Data...", &MenuBar::export_data));
  file->addSeparator();
  QAction* exit = _create_action("Exit", &MenuBar::exit_app, "Ctrl+Q");
  // From every window of the editor (the run console is one of its own), not
  // only the main window; a modal dialog still keeps it to itself.
  exit->setShortcutContext(Qt::ApplicationShortcut);
  file->addAction(exit);

  QMenu* edit = menu_bar_->add_menu("Edit");
  menus_["Edit"] = edit;
  edit->addAction(_create_action("Undo", &MenuBar::undo_action, "Ctrl+Z"));
  edit->addAction(_create_action("Redo", &MenuBar::redo_action, "Ctrl+Y"));
  edit->addSeparator();
  edit->addAction(_create_action("Cut", &MenuBar::cut_action, "Ctrl+X"));
  edit->addAction(_create_action("Copy", &MenuBar::copy_action, "Ctrl+C"));
  edit->addAction(_create_action("Paste", &MenuBar::paste_action, "Ctrl+V"));
  edit->addSeparator();
  edit->addAction(_create_action("Select All", &MenuBar::select_all, "Ctrl+A"));
  edit->addSeparator();
  edit->addAction(_create_action("Find & Replace...", &MenuBar::find_replace, "Ctrl+F"));

  QMenu* config = menu_bar_->add_menu("Configuration");
  menus_["Configuration"] = config;
  config->addAction(_create_action("Shortcuts...", &MenuBar::shortcuts));
  QAction* appearance = _create_action("Appearance Settings...");
  config->addAction(appearance);
  connect(appearance, &QAction::triggered, this, [this] { Q_EMIT window_settings(); });
  config->addAction(_create_action("Sidebar Settings...", &MenuBar::sidebar_settings));
  config->addAction(_create_action("Grid Settings...", &MenuBar::grid_settings));
  config->addSeparator();
  QMenu* language = config->addMenu("Language");
  menus_["Language"] = language;
  lang_group_ = new QActionGroup(main_window_);
  lang_group_->setExclusive(true);
  const std::string current = LocalizationManager::get_instance().get_locale();
  const std::pair<const char*, const char*> languages[] = {{"English", "en"}, {"Français", "fr"}};
  for (const auto& [text, code] : languages) {
    auto* action = new QAction(QString::fromUtf8(text), main_window_);
    action->setCheckable(true);
    lang_group_->addAction(action);
    const std::string locale_code = code;
    // Connected to triggered, which a user's choice sends and setChecked does not. Marking the
    // current language below therefore does not switch or store it again, nor does the exclusive
    // group when it unchecks the other entry.
    connect(action, &QAction::triggered, this, [this, locale_code] { _change_language(locale_code); });
    language->addAction(action);
    if (current == code) action->setChecked(true);
  }
  config->addSeparator();
  const DataDocument settings = DataManager::get_data(data_keys::APP_CONFIG);
  // Stays false when the document, the "compilation" object or the key is missing, or when either
  // level is not an object.
  bool stored = false;
  if (settings && settings->is_object()) {
    auto comp = settings->find("compilation");
    if (comp != settings->end() && comp->is_object()) {
      auto use = comp->find("use_nuitka");
      if (use != comp->end()) stored = json_truth(*use);
    }
  }
  nuitka_action_ = _create_action("Use Nuitka Compilation", nullptr, {}, true, stored);
  // Connected after the stored state was set, so building the menu does not write the setting back
  // or emit toggle_nuitka_compilation.
  connect(nuitka_action_, &QAction::toggled, this, &MenuBar::_on_toggle_nuitka);
  config->addAction(nuitka_action_);

  QMenu* display = menu_bar_->add_menu("Display");
  menus_["Display"] = display;
  display->addAction(_create_action("Fullscreen", &MenuBar::toggle_fullscreen, "F11"));
  display->addAction(_create_action("Assistant", &MenuBar::toggle_ai_panel));
  display->addAction(_create_action("Execution Console", &MenuBar::show_execution_console));

  QMenu* plugins = menu_bar_->add_menu("Plugins");
  menus_["Plugins"] = plugins;
  QAction* install = _create_action("Install Plugins...");
  plugins->addAction(install);
  connect(install, &QAction::triggered, this, [this] { Q_EMIT install_plugins(); });
  QAction* manage = _create_action("Manage Plugins...");
  plugins->addAction(manage);
  connect(manage, &QAction::triggered, this, [this] { Q_EMIT manage_plugins(); });
  plugins->addSeparator();
  examples_menu_ = plugins->addMenu("Examples");
  // Hangs on the parent menu, so the submenu has its entries before it can be opened. The folders
  // are scanned at each opening, which picks up packages added in the meantime.
  connect(plugins, &QMenu::aboutToShow, this, &MenuBar::_populate_examples_menu);

  QMenu* help = menu_bar_->add_menu("Help");
  menus_["Help"] = help;
  help->addAction(_create_action("Documentation", &MenuBar::help_docs, "F1"));
  help->addSeparator();
  help->addAction(_create_action("About", &MenuBar::about_app));

  setup_center_buttons();
}

// Searches the direct entries of one menu and returns the first match, or null for an unknown
// title or text. Pass the text as it was given to _create_action: "Find & Replace..." is compared
// in its escaped form, "Find && Replace...".
QAction* MenuBar::find_action(const QString& menu_title, const QString& text) const {
  auto it = menus_.find(menu_title);
  if (it == menus_.end()) return nullptr;
  for (QAction* action : it->second->actions())
    if (action->text() == menu_text(text)) return action;
  return nullptr;
}

void MenuBar::_on_toggle_nuitka(bool checked) {
  // Directly connected receivers run before the new value is stored.
  Q_EMIT toggle_nuitka_compilation(checked);
  DataManager::update_data(data_keys::APP_CONFIG, {"compilation", "use_nuitka"}, checked);
}

void MenuBar::_change_language(const std::string& locale_code) {
  // The menu's own texts are literals set when it was built, so this call does not change them.
  LocalizationManager::get_instance().set_locale(locale_code);
  DataManager::update_data(data_keys::APP_CONFIG, {"window", "language"}, locale_code);
}

// ---- centre buttons ---------------------------------------------------------------

void MenuBar::setup_center_buttons() {
  // The key the Compile button's tooltip names.
  _create_action("Compile", &MenuBar::compile, "F5");
  compile_action_btn_ =
      menu_bar_->add_action_button(compile_undone_icon_, "Compile Project", [this] { Q_EMIT compile(); });
  // This first tooltip differs from both that set_compile_status uses, so the first status
  // reported gets past its comparison and is shown.
  show_button_state(compile_action_btn_, compile_undone_icon_, compile_icon_readable_, "Compile", "Compile Project");
  execute_action_btn_ =
      menu_bar_->add_action_button(play_icon_, "Execute Project", [this] { _handle_execute_click(); });
  show_button_state(execute_action_btn_, play_icon_, play_icon_readable_, "Run", "Execute Project");
}

// Without its image a centre button would be an empty square: it says what
// it does in words instead.
void MenuBar::show_button_state(ZoomIconButton* button, const QIcon& icon, bool icon_readable, const QString& text,
                                const QString& tooltip) {
  button->setIcon(icon);
  // The text is set in both modes, but only the text-only style displays it. A switch between the
  // styles changes the button's width, hence the new placing of the group at the end.
  button->setText(text);
  button->setToolButtonStyle(icon_readable ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextOnly);
  button->setToolTip(tooltip);
  menu_bar_->place_center_group();
}

void MenuBar::_handle_execute_click() {
  // A click only asks. The button keeps its look until set_execution_state reports the change, so
  // a run that does not start leaves it on "Run".
  if (is_executing_)
    Q_EMIT stop_execution();
  else
    Q_EMIT execute();
}

void MenuBar::set_compile_status(bool is_compiled) {
  if (!compile_action_btn_) return;
  // Every change of the workspace reports it: the state it shows already
  // stays as it is.
  const QString tooltip = is_compiled ? "Compiled (F5)" : "Needs Compilation (F5)";
  // The tooltip serves as the record of the state shown.
  if (compile_action_btn_->toolTip() == tooltip) return;
  show_button_state(compile_action_btn_, is_compiled ? compile_done_icon_ : compile_undone_icon_,
                    compile_icon_readable_, "Compile", is_compiled ? "Compiled (F5)" : "Needs Compilation (F5)");
}

void MenuBar::set_execution_state(bool is_running) {
  // Recorded before the button is checked, so the state is kept even when there is no button to
  // show it.
  is_executing_ = is_running;
  if (!execute_action_btn_) return;
  if (is_running)
    show_button_state(execute_action_btn_, stop_icon_, stop_icon_readable_, "Stop", "Stop running execution");
  else
    show_button_state(execute_action_btn_, play_icon_, play_icon_readable_, "Run", "Run project");
}

// ---- Open Recent and Examples -------------------------------------------------------

void MenuBar::populate_recent_projects() {
  // Entries that are not strings are skipped here and do not count as lost in the size comparison
  // below.
  std::vector<std::string> stored;
  const DataDocument settings = DataManager::get_data(data_keys::APP_CONFIG);
  if (settings && settings->is_object()) {
    auto window = settings->find("window");
    if (window != settings->end() && window->is_object()) {
      auto list = window->find("recent_projects");
      if (list != window->end() && list->is_array())
        for (const auto& entry : *list)
          if (entry.is_string()) stored.push_back(entry.get<std::string>());
    }
  }
  std::vector<std::string> kept;
  for (const std::string& path : stored) {
    std::error_code ec;
    // With the error code, exists() returns false instead of throwing, so a path that cannot be
    // checked is dropped like a deleted one.
    if (fs::exists(fs::u8path(path), ec)) kept.push_back(path);
  }
  // Written back only when a path was dropped: three stored with one deleted stores the other two,
  // in their old order.
  if (kept.size() < stored.size())
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "recent_projects"}, kept);

  empty_menu(recent_menu_);
  if (kept.empty()) {
    QAction* none = recent_menu_->addAction("(No recent projects)");
    none->setEnabled(false);
    return;
  }
  for (const std::string& path : kept) {
    const QString text = QString::fromStdString(path);
    auto* action = new QAction(menu_text(text), main_window_);
    // The signal carries the path as stored, while the entry shows it with "&" doubled.
    connect(action, &QAction::triggered, this, [this, text] { Q_EMIT recent_project_selected(text); });
    recent_menu_->addAction(action);
  }
}

// Maps a package folder's name to its sorted .qvl files. Missing scan folders and packages without
// examples are passed over, but a folder that exists and cannot be listed throws filesystem_error,
// which the caller has to catch.
std::map<std::string, std::vector<fs::path>> _scan_plugin_examples(const std::vector<fs::path>& scan_dirs) {
  std::map<std::string, std::vector<fs::path>> catalogue;
  for (const fs::path& dir : scan_dirs) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) continue;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(dir)) entries.push_back(entry.path());
    // Directory iteration has no set order; sorting keeps the result the same from one scan to the
    // next.
    std::sort(entries.begin(), entries.end());
    for (const fs::path& pkg : entries) {
      const std::string name = pkg.filename().string();
      if (!fs::is_directory(pkg, ec) || !name.starts_with("pkg_")) continue;
      // Only packages with examples are in the catalogue, so one found earlier without any .qvl
      // file does not hide a later folder's package of the same name.
      if (catalogue.count(name)) continue;
      const fs::path examples = pkg / "examples";
      if (!fs::exists(examples, ec)) continue;
      std::vector<fs::path> found;
      for (const auto& entry : fs::directory_iterator(examples)) {
        const std::string file = entry.path().filename().string();
        // The length test comes first because size() - 4 would wrap round for shorter names. The
        // comparison is case-sensitive, so "a.QVL" is left out.
        if (file.size() >= 4 && file.compare(file.size() - 4, 4, ".qvl") == 0) found.push_back(entry.path());
      }
      std::sort(found.begin(), found.end());
      if (!found.empty()) catalogue[name] = std::move(found);
    }
  }
  return catalogue;
}

// Raises a letter that follows an uncased character and lowers one that follows a cased character.
// So "v2beta" becomes "V2Beta" and "don't" becomes "Don'T".
QString python_title_case(const QString& text) {
  QString out;
  bool previous_is_cased = false;
  for (QChar c : text) {
    out += previous_is_cased ? QString(c).toLower() : QString(QChar(c.toTitleCase()));
    previous_is_cased = is_cased(c);
  }
  return out;
}

QString _format_pkg_name(const QString& pkg_dir_name) {
  QString name = pkg_dir_name;
  // "pkg_image_tools" loses its prefix and becomes "Image Tools"; a name without the prefix is
  // kept whole.
  if (name.startsWith("pkg_")) name = name.mid(4);
  return python_title_case(name.replace('_', ' '));
}

QString _format_example_name(const QString& filename) {
  // stem() drops the last extension only: "01_hello_world.qvl" gives "01 Hello World".
  QString stem = QString::fromStdString(fs::path(filename.toStdString()).stem().string());
  return python_title_case(stem.replace('_', ' '));
}

void MenuBar::_populate_examples_menu() {
  empty_menu(examples_menu_);
  std::map<std::string, std::vector<fs::path>> catalogue;
  try {
    // The catalogue is assigned when the whole scan has returned, so a folder that throws leaves
    // the submenu without the other folders' entries too. The exception is caught here because it
    // must not pass out of a slot into Qt's event handling.
    catalogue = _scan_plugin_examples(example_scan_dirs);
  } catch (const fs::filesystem_error& e) {
    // A folder that cannot be listed: the submenu stays empty this time.
    diagnostic_error() << "[ERROR] Could not list plug-in examples: " << e.what();
    return;
  }
  if (catalogue.empty()) {
    QAction* none = examples_menu_->addAction("No examples available");
    none->setEnabled(false);
    return;
  }
  for (const auto& [pkg, files] : catalogue) {
    QMenu* sub = examples_menu_->addMenu(menu_text(_format_pkg_name(QString::fromStdString(pkg))));
    for (const fs::path& file : files) {
      QString path = QString::fromStdString(file.string());
      // Receivers of example_selected get forward slashes on every platform.
      path.replace('\\', '/');
      auto* action = new QAction(menu_text(_format_example_name(QString::fromStdString(file.filename().string()))),
                                 main_window_);
      connect(action, &QAction::triggered, this, [this, path] { Q_EMIT example_selected(path); });
      sub->addAction(action);
    }
  }
}

// ---- account button ------------------------------------------------------------------

void MenuBar::setup_account_badge() {
  account_btn_ = new ClickableBadge("Sign In", menu_bar_);
  account_btn_->setObjectName("AccountBadge");
  connect(account_btn_, &QToolButton::clicked, this, &MenuBar::_handle_account_click);
  menu_bar_->add_right_widget(account_btn_);
  auth_manager_ = &AuthManager::instance();
  // The lambda drops the map the signal carries, as the badge asks the session for its state
  // itself.
  connect(auth_manager_, &AuthManager::login_success, this, [this](const QVariantMap&) { update_account_badge(); });
  connect(auth_manager_, &AuthManager::logout_success, this, &MenuBar::update_account_badge);
  // The session may already be logged in when the menu is built, and no signal would tell of that.
  update_account_badge();
}

void MenuBar::update_account_badge() {
  const theme::Section account = app_theme_.sub({"badges", "account"});
  auto value = [&account](std::string_view key, const char* fallback) {
    return account.text_or({key}, fallback);
  };
  // Set again at each change of session, with a default for a key the theme leaves out.
  account_btn_->setStyleSheet(
      QString("QToolButton#AccountBadge { background-color: %1; border: 1px solid %2; border-radius: 4px; "
              "color: %3; font-weight: bold; padding: 4px 8px; }\n"
              "QToolButton#AccountBadge:hover { background-color: %4; border-color: %5; color: %6; }")
          .arg(value("background_color", "transparent"), value("border_color", "#4B5563"),
               value("text_color", "#9CA3AF"), value("hover_background_color", "rgba(239, 68, 68, 0.2)"),
               value("hover_border_color", "#EF4444"), value("hover_text_color", "#EF4444")));
  if (AuthManager::instance().is_logged_in()) {
    account_btn_->setText("Logout");
    account_btn_->setToolTip("Click to logout");
  } else {
    account_btn_->setText("Sign In");
    account_btn_->setToolTip("Click to sign in");
  }
}

void MenuBar::_handle_account_click() {
  AuthManager& auth = AuthManager::instance();
  if (auth.is_logged_in()) {
    // No is the default answer. The badge is not changed here: it follows when login_success or
    // logout_success reaches update_account_badge, so a cancelled dialog leaves it as it was.
    const int answer = CustomMessageBox::question(main_window_, "Logout", "Are you sure you want to logout?",
                                                  CustomMessageBox::StandardButton::Yes |
                                                      CustomMessageBox::StandardButton::No,
                                                  CustomMessageBox::StandardButton::No);
    if (answer == CustomMessageBox::StandardButton::Yes) auth.logout();
  } else if (run_login_dialog) {
    run_login_dialog(main_window_);
  }
}

}  // namespace quorvel::ui
