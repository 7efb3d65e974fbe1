/*
 * Builds the properties panel: a header bar above a scroll area that shows the selected node,
 * comment box or variable. set_selected_element is the centre: it stores the element, empties
 * content_layout_, sets the title and calls the builder for the element's kind. Theme and language
 * changes run through it again, as the views take styles and texts only while being built. Edits
 * go back through commit_comment_box for boxes, through on_property_changed for variable values,
 * and straight into the model for notes.
 */
#include "ui/details/detail_widget.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyleOption>
#include <QTextEdit>
#include <QTimer>
#include <QUndoStack>
#include <QVBoxLayout>
#include <algorithm>

#include "core/comment_box_logic.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands_workspace.h"
#include "core/variable_types/VariableType.h"
#include "core/variables_model.h"
#include "foundation/color_utils.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/localization_manager.h"
#include "foundation/text_bounds.h"
#include "ui/common/image_files.h"
#include "ui/common/refusal_note.h"
#include "ui/common/theme_values.h"
#include "ui/details/array_editor.h"
#include "ui/details/collapsible_section.h"
#include "ui/details/dict_editor.h"
#include "ui/details/eliding_label.h"
#include "ui/details/modern_widgets.h"

namespace quorvel::ui {

namespace {

constexpr const char* HEADER_TEXT_STYLE = "color: #d4d4d8; font-size: 13px; font-weight: bold;";

QString qt(const std::string& text) { return QString::fromStdString(text); }

QString translated_or(const std::optional<std::string>& text, const std::string& own) {
  // An empty translation counts as none, so a blank entry does not hide the model's own text.
  return text && !text->empty() ? qt(*text) : qt(own);
}

// A vertical container for one row of a section.
QWidget* row_container(int bottom_margin, QVBoxLayout** layout_out) {
  // Made without a parent: the section it is added to takes it over. The layout goes back through
  // layout_out for the caller to fill.
  auto* container = new QWidget();
  auto* layout = new QVBoxLayout(container);
  layout->setContentsMargins(0, 0, 0, bottom_margin);
  layout->setSpacing(4);
  *layout_out = layout;
  return container;
}

// The Name, Notes and title fields: the panel's input keys with their
// fallbacks, then the selection colours.
QString input_declarations(const theme::Section& styles) {
  return QString("background-color: %1; border: %2; border-radius: %3; color: %4; padding: %5; font-size: %6;")
      .arg(styles.text_or({"editor_input_background"}, "rgba(0, 0, 0, 0.2)"),
           styles.text_or({"editor_input_border"}, "1px solid rgba(255, 255, 255, 0.1)"),
           styles.text_or({"editor_input_border_radius"}, "6px"), styles.text_or({"editor_input_color"}, "#ffffff"),
           styles.text_or({"editor_input_padding"}, "8px 12px"), styles.text_or({"editor_input_font_size"}, "13px"));
}

QString focus_border(const theme::Section& styles) {
  return styles.text_or({"editor_input_focus_border"}, "1px solid #22d3ee");
}

// Begins with a space, since it is appended straight after input_declarations.
constexpr const char* SELECTION_DECLARATIONS =
    " selection-background-color: rgba(34, 211, 238, 0.3); selection-color: white;";

QString color_button_style(const QString& color) {
  return QString("QPushButton { background-color: %1; border: 1px solid rgba(255, 255, 255, 0.2); "
                 "border-radius: 6px; color: #ffffff; padding: 6px 12px; font-weight: bold; }"
                 "QPushButton:hover { border: 1px solid rgba(255, 255, 255, 0.4); }")
      .arg(color);
}

// With 0 the bar takes no room, so a height that cannot be read as pixels costs the header and not
// the panel.
int header_height(const theme::Section& header) {
  // A text that is no whole number of pixels gives no height, as before.
  return theme::whole_pixels(header.value({"fixed_height"})).value_or(0);
}

}  // namespace

// ---- elements ----------------------------------------------------------------------

DetailElement DetailElement::node(std::shared_ptr<NodeLogic> node) {
  DetailElement element;
  // A null node becomes Kind::None, shown as an empty selection. The kind is settled before the
  // move, which leaves node null.
  element.kind = node ? Kind::Node : Kind::None;
  element.model = std::move(node);
  return element;
}

DetailElement DetailElement::comment_box(std::shared_ptr<CommentBoxLogic> box, std::shared_ptr<TabGraph> graph) {
  DetailElement element;
  element.kind = box ? Kind::CommentBox : Kind::None;
  element.model = std::move(box);
  // Held weakly, so the selection does not keep a tab's graph alive; once it is gone,
  // find_comment_box_graph searches the graphs that tab_graphs_ returns.
  element.graph = graph;
  return element;
}

DetailElement DetailElement::variable(std::shared_ptr<Variable> variable) {
  DetailElement element;
  element.kind = variable ? Kind::Variable : Kind::None;
  // Read before the move below empties variable. set_selected_element asks the model for the name
  // again, so a later rename shows up when the view is rebuilt.
  if (variable) element.name = qt(shown_name(variable->name()));
  element.model = std::move(variable);
  return element;
}

DetailElement DetailElement::other(QString name) {
  DetailElement element;
  // No model is set, so the panel shows a title for this kind and nothing below it.
  element.kind = Kind::Other;
  element.name = std::move(name);
  return element;
}

QString details_icon_path(const QString& name) {
  const auto path = constants().IMG_PATH / "details_icons" / name.toStdString();
  return QString::fromStdString(path.generic_string());
}

// ---- frame -----------------------------------------------------------------------------

DetailWidget::DetailWidget(QWidget* parent) : QWidget(parent), details_panel_styles_(details_panel_section()) {
  install_dict_editor();
  setup_ui();
  // Fills content_layout_, which exists only after setup_ui.
  show_empty_state();
}

void DetailWidget::setup_ui() {
  main_layout_ = new QVBoxLayout(this);
  main_layout_->setContentsMargins(10, 10, 10, 10);
  main_layout_->setSpacing(0);
  create_header();

  scroll_area_ = new QScrollArea();
  scroll_area_->setWidgetResizable(true);
  // With no horizontal bar, content wider than the panel would be cut; minimumSizeHint and
  // needed_width_changed tell the surroundings how much room it needs.
  scroll_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_area_->setStyleSheet(
      "QScrollArea { background-color: transparent; border: none; } QWidget { background-color: transparent; }");
  content_widget_ = new QWidget();
  // The parts stand at the top, as high as they need at the panel's width,
  // the room below them empty (a layout aligned to the top would give them
  // the height they need at their widest, and cut text that wraps).
  auto* stack = new QVBoxLayout(content_widget_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  // content_layout_ fills only this inner widget, so clearing it leaves the stretch below in
  // place.
  auto* parts = new QWidget();
  content_layout_ = new QVBoxLayout(parts);
  content_layout_->setContentsMargins(0, 0, 0, 0);
  content_layout_->setSpacing(6);
  stack->addWidget(parts);
  stack->addStretch();
  scroll_area_->setWidget(content_widget_);
  main_layout_->addWidget(scroll_area_);
  // Its layout says so when what it holds needs another width.
  content_widget_->installEventFilter(this);

  // paintEvent does the drawing through painter_, so Qt is not to paint a style sheet background
  // on its own.
  setAttribute(Qt::WA_StyledBackground, false);
  connect(&DataManager::signals(), &DataSignals::data_updated, this, &DetailWidget::on_theme_updated);
}

void DetailWidget::create_header() {
  header_frame_ = new QFrame();
  auto* layout = new QHBoxLayout(header_frame_);
  layout->setContentsMargins(12, 0, 12, 0);
  title_label_ = new ElidingLabel("Details");
  // Writes to both the frame and the label, so both must exist by now; refresh_theme calls it
  // again on the same widgets.
  apply_header_style();
  layout->addWidget(title_label_);
  layout->addStretch();
  main_layout_->addWidget(header_frame_);
}

void DetailWidget::apply_header_style() {
  const theme::Section header = details_panel_styles_.sub({"header"});
  header_frame_->setFixedHeight(header_height(header));
  header_frame_->setStyleSheet(QString("QFrame { background-color: %1; border: none; border-bottom: %2; }")
                                   .arg(header.text({"background_color"}), header.text({"border_bottom"})));
  title_label_->setStyleSheet(
      QString("QLabel { color: %1; font-size: %2; font-weight: bold; background: transparent; }")
          .arg(header.text({"title_color"}), header.text({"title_font_size"})));
}

void DetailWidget::on_theme_updated(const QString& key) {
  // The signal names the document that changed; updates under another key do not touch the styles.
  if (key == data_keys::THEME) refresh_theme();
}

void DetailWidget::refresh_theme() {
  // Fetched first: the header and the view builders read their colours from this member. The
  // header is restyled in place, while the content is rebuilt, since its style sheets were fixed
  // when its widgets were made.
  details_panel_styles_ = details_panel_section();
  painter_.update_theme();
  apply_header_style();
  set_selected_element(current_element_);
  update();
}

// Asks for the width at which nothing is cut, counting the vertical scroll bar even while it is
// hidden, so its appearance takes no room from the content. Content that needs 240, with margins
// of 10 and 10, no frame and a 14 pixel bar, gives 240 + 20 + 0 + 14 = 274, unless the base hint
// is wider.
QSize DetailWidget::minimumSizeHint() const {
  QSize hint = QWidget::minimumSizeHint();
  const QMargins margins = main_layout_->contentsMargins();
  const int content = content_widget_->minimumSizeHint().width() + margins.left() + margins.right() +
                      2 * scroll_area_->frameWidth() + scroll_area_->verticalScrollBar()->sizeHint().width();
  hint.setWidth(std::max(hint.width(), content));
  return hint;
}

bool DetailWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == content_widget_ && event->type() == QEvent::LayoutRequest) {
    // Measured now and once more from the event loop: 274 before and 310 after sends the signal a
    // second time, 274 both times does not. With this as its context, the timer call is dropped if
    // the panel is destroyed first.
    const int before = minimumSizeHint().width();
    // The content's layout answers for its new children only once it has
    // handled the request.
    QTimer::singleShot(0, this, [this, before] {
      if (minimumSizeHint().width() != before) Q_EMIT needed_width_changed();
    });
    // Sent on each request, before the new width is settled, so a listener must read the hint
    // itself and expect repeats.
    Q_EMIT needed_width_changed();
  }
  // The event is not consumed: the content widget still needs the request to lay itself out again.
  return QWidget::eventFilter(watched, event);
}

void DetailWidget::paintEvent(QPaintEvent*) {
  QStyleOption option;
  // Fills in the widget's rectangle, palette and state, which painter_ is handed as its style
  // option.
  option.initFrom(this);
  QPainter painter(this);
  painter_.paint(this, &painter, &option, this);
  painter.end();
}

// ---- selection ---------------------------------------------------------------------------

QString DetailWidget::title_text() const { return title_label_->full_text(); }

void DetailWidget::clear_content() { clear_layout_deferred(content_layout_); }

void DetailWidget::show_empty_state() {
  clear_content();
  auto* widget = new QWidget();
  auto* layout = new QVBoxLayout(widget);
  auto* label = new QLabel("No element selected");
  label->setAlignment(Qt::AlignCenter);
  // Narrow panels wrap it rather than cut it (the layout is not aligned: an
  // aligned one would give it the height of one line).
  label->setWordWrap(true);
  const theme::Section empty = details_panel_styles_.sub({"empty_state"});
  // Both keys have defaults, so the empty state can be shown with a theme that lacks them.
  label->setStyleSheet(QString("QLabel { color: %1; font-size: %2; font-style: italic; background: transparent; "
                               "padding: 40px; }")
                           .arg(empty.text_or({"text_color"}, "#888888"), empty.text_or({"font_size"}, "12px")));
  layout->addWidget(label);
  content_layout_->addWidget(widget);
}

void DetailWidget::set_selected_element(const DetailElement& element) {
  // A copy first: `element` may be the held one.
  const DetailElement shown = element;
  // Stored before the view is built, since find_comment_box_graph and on_property_changed look
  // here for the element being edited.
  current_element_ = shown;
  // The old widgets leave the layout now but are deleted later, so a change of selection from
  // inside one of their signal handlers does not destroy the sender midway.
  clear_content();
  if (shown.kind == DetailElement::Kind::None) {
    title_label_->set_full_text("Details");
    show_empty_state();
    return;
  }
  // Held until the whole view is built, because the value editors and value texts read and create
  // Python objects. The empty case above needs none.
  py::gil_scoped_acquire gil;
  QString name = shown.name;
  // The name comes from the model when there is one; shown.name serves elements that carry only a
  // name. The casts here and below are not checked at run time: kind and model must belong
  // together, as the DetailElement factories set them.
  switch (shown.kind) {
    case DetailElement::Kind::Node:
      if (shown.model) name = qt(std::static_pointer_cast<NodeLogic>(shown.model)->display_name());
      break;
    case DetailElement::Kind::CommentBox:
      if (shown.model) name = qt(std::static_pointer_cast<CommentBoxLogic>(shown.model)->display_name);
      break;
    case DetailElement::Kind::Variable:
      if (shown.model) name = qt(shown_name(std::static_pointer_cast<Variable>(shown.model)->name()));
      break;
    default:
      break;
  }
  title_label_->set_full_text("Details - " + (name.isEmpty() ? QString("Unknown Element") : name));
  if (!shown.model) return;
  switch (shown.kind) {
    case DetailElement::Kind::Node:
      create_node_logic_details(*std::static_pointer_cast<NodeLogic>(shown.model));
      break;
    case DetailElement::Kind::CommentBox:
      create_comment_box_details(std::static_pointer_cast<CommentBoxLogic>(shown.model));
      break;
    case DetailElement::Kind::Variable:
      create_variable_details(std::static_pointer_cast<Variable>(shown.model));
      break;
    default:
      break;
  }
}

void DetailWidget::refresh_localization() {
  // The empty state is left as it is, since its text is not translated.
  if (current_element_.kind != DetailElement::Kind::None) set_selected_element(current_element_);
}

void DetailWidget::on_property_changed(const QString& property_name, py::object value) {
  // Only a selected variable with a type takes a value; in other cases the call ends without
  // writing or emitting.
  if (current_element_.kind != DetailElement::Kind::Variable || !current_element_.model) return;
  auto variable = std::static_pointer_cast<Variable>(current_element_.model);
  if (!variable->var_type()) return;
  // Stored before the signal, so a slot that reads the variable finds the new value. property_name
  // does not steer the write, it is only passed on.
  variable->set_value(value);
  Q_EMIT property_changed(QString(), property_name, value);
}

QPixmap DetailWidget::colorize_icon(const QPixmap& pixmap, const QColor& color) {
  // A painter cannot draw on a pixmap without a size, so a null one goes back as it came.
  if (pixmap.isNull()) return pixmap;
  QPixmap tinted(pixmap.size());
  tinted.fill(Qt::transparent);
  QPainter painter(&tinted);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(0, 0, pixmap);
  // SourceIn keeps the icon's shape: the colour takes over the alpha already there, so a half
  // transparent edge pixel becomes half transparent colour and empty pixels stay empty.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(tinted.rect(), color);
  painter.end();
  return tinted;
}

QPixmap DetailWidget::colorize_icon(const QPixmap& pixmap, const QString& color) {
  return colorize_icon(pixmap, ColorUtils::parse_color(color));
}

QWidget* DetailWidget::create_header_widget(const QString& text, const QString& icon_path, int icon_size,
                                            const QString& icon_color) {
  auto* widget = new QWidget();
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  auto* icon = new QLabel();
  icon->setFixedSize(icon_size, icon_size);
  QPixmap pixmap(icon_path);
  // An unreadable file leaves the label blank at its fixed size, so the headings stay in line. A
  // picture of 30 by 10 at icon size 15 becomes 15 by 5.
  if (image_file_readable(icon_path)) {
    pixmap = pixmap.scaled(icon_size, icon_size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    icon->setPixmap(colorize_icon(pixmap, icon_color));
  }
  auto* label = new QLabel(text);
  label->setStyleSheet(HEADER_TEXT_STYLE);
  layout->addWidget(icon);
  layout->addWidget(label);
  layout->addStretch();
  return widget;
}

// ---- node view ---------------------------------------------------------------------------

void DetailWidget::create_node_logic_details(const NodeLogic& node) {
  const std::string description = node.display_description();
  if (!description.empty()) {
    QVBoxLayout* layout = nullptr;
    auto* block = new QWidget();
    layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(4);
    layout->addWidget(create_header_widget("Description", details_icon_path("desc_icon.png"), 15, "#d4d4d8"));
    auto* text = new QLabel(qt(description));
    text->setWordWrap(true);
    text->setStyleSheet("color: #a1a1aa; font-size: 12px; font-style: italic;");
    layout->addWidget(text);
    content_layout_->addWidget(block);
  }
  const LocalizationManager& translations = LocalizationManager::get_instance();
  const std::string& node_type = node.node_type();
  // title is the heading shown, kind the word the translations are looked up with, and parameter
  // picks the form of the card. A port's name and tooltip each fall back on their own to the
  // port's text when no translation is found.
  auto add_section = [&](const char* title, const char* kind, const std::vector<std::shared_ptr<PortLogic>>& ports,
                         bool parameter) {
    auto* section = new ModernCollapsibleSection(title);
    for (const auto& port : ports) {
      if (!port) continue;
      const QString name = translated_or(translations.get_port_name(node_type, port->name(), kind), port->name());
      const QString tip =
          translated_or(translations.get_port_tooltip(node_type, port->name(), kind), port->description());
      section->add_widget(create_card(parameter, name, *port->var_type(), tip));
    }
    content_layout_->addWidget(section);
  };
  // A node without ports of one sort gets no section for it, rather than an empty one.
  if (node.has_parameters()) add_section("Parameters", "parameters", node.get_all_parameters(), true);
  if (node.has_outputs()) add_section("Outputs", "outputs", node.get_all_outputs(), false);
}

QFrame* DetailWidget::create_modern_parameter_widget(const QString& param_name, const VariableType& var_info,
                                                     const QString& description) {
  return create_card(true, param_name, var_info, description);
}

QFrame* DetailWidget::create_modern_output_widget(const QString& output_name, const VariableType& var_info,
                                                  const QString& description) {
  return create_card(false, output_name, var_info, description);
}

// Both public card makers and the node view end here, so the two forms differ only in the theme
// group, the object name and the value row. Both groups need the frame and name keys, and the
// description keys as soon as a port has a description; the value_label keys are read for
// parameters alone.
QFrame* DetailWidget::create_card(bool parameter, const QString& name, const VariableType& var_info,
                                  const QString& description) {
  const theme::Section styles = details_panel_styles_.sub({parameter ? "node_parameter_widget" : "node_output_widget"});
  const QString object_name = parameter ? "param_widget" : "output_widget";
  auto* card = new QFrame();
  card->setObjectName(object_name);
  card->setFrameStyle(QFrame::Box);
  // Selecting by object name keeps the frame on the card itself; a QFrame selector would also
  // match the labels inside, because QLabel is a QFrame.
  card->setStyleSheet(QString("#%1 { background-color: %2; border: %3; border-radius: %4; margin: 2px; %5 }")
                          .arg(object_name, styles.text({"frame_background"}), styles.text({"frame_border"}),
                               styles.text({"frame_border_radius"}), get_shadow_border_style(styles)));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(4);

  auto* header = new QWidget();
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(0, 0, 0, 0);
  // Long names and values are cut at the card's edge, whole in their tooltip:
  // the panel never grows past the window for them.
  auto* name_label = new ElidingLabel(name);
  name_label->setStyleSheet(QString("QLabel { color: %1; font-size: %2; font-weight: bold; background: transparent; }")
                                .arg(styles.text({"name_label_color"}), styles.text({"name_label_font_size"})));
  const std::string& type_str = var_info.get_type_str();
  auto* type_label = new QLabel("(" + qt(type_str) + ")");
  type_label->setStyleSheet(QString("QLabel { color: %1; font-size: 10px; font-weight: bold; background: transparent; }")
                                .arg(port_type_color(type_str, "#888888")));
  header_layout->addWidget(name_label);
  header_layout->addWidget(type_label);
  header_layout->addStretch();
  layout->addWidget(header);

  if (parameter) {
    // The value's str() runs Python code. The GIL is taken here because the public card makers can
    // be called outside set_selected_element; taking it again on a thread that holds it is
    // allowed.
    py::gil_scoped_acquire gil;
    auto* value_label = new ElidingLabel("Value: " + value_display_text(var_info.get_value()));
    value_label->setStyleSheet(
        QString("QLabel { color: %1; font-size: %2; background-color: %3; border: %4; border-radius: %5; "
                "padding: %6; }")
            .arg(styles.text({"value_label_color"}), styles.text({"value_label_font_size"}),
                 styles.text({"value_label_background"}), styles.text({"value_label_border"}),
                 styles.text({"value_label_border_radius"}), styles.text({"value_label_padding"})));
    layout->addWidget(value_label);
  }
  if (!description.isEmpty()) {
    auto* description_label = new QLabel(description);
    description_label->setWordWrap(true);
    description_label->setStyleSheet(
        QString("QLabel { color: %1; font-size: %2; font-style: italic; background: transparent; padding-top: 2px; }")
            .arg(styles.text({"description_label_color"}), styles.text({"description_label_font_size"})));
    layout->addWidget(description_label);
  }
  return card;
}

// ---- comment box view ---------------------------------------------------------------------

std::shared_ptr<TabGraph> DetailWidget::find_comment_box_graph(const CommentBoxLogic& box) const {
  // The remembered graph wins as long as it is alive. Whether it still holds the box is not asked
  // here; commit_comment_box does that before it makes an undo step.
  if (auto graph = current_element_.graph.lock()) return graph;
  if (!tab_graphs_) return nullptr;
  for (const auto& graph : tab_graphs_()) {
    const auto& boxes = graph->comment_boxes();
    // Compared by address, so a box with equal content in another graph does not match.
    if (std::any_of(boxes.begin(), boxes.end(), [&box](const auto& held) { return held.get() == &box; }))
      return graph;
  }
  return nullptr;
}

void DetailWidget::commit_comment_box(const std::shared_ptr<CommentBoxLogic>& logic, const std::string& property_name,
                                      const std::string& new_value) {
  // Any name other than "title" addresses the colour. The reference points into the box itself, so
  // field still reads as the old value when the command is built.
  std::string& field = property_name == "title" ? logic->title : logic->color;
  std::shared_ptr<TabGraph> graph = find_comment_box_graph(*logic);
  QUndoStack* stack = undo_stack_;
  // The command is handed the id and not the box, so it is used only when the graph holds this
  // very box under that id. A box that was removed or replaced meanwhile is written directly
  // instead.
  if (stack && graph && graph->find_comment_box(logic->id_in_grid) == logic) {
    // The push runs the step, which writes the box and tells its tab.
    stack->push(new ChangeCommentBoxPropertyCommand(*graph, logic->id_in_grid, property_name, field, new_value));
    return;
  }
  // Without a stack, or a graph that holds the box, no undo step is made: the field is written
  // here, and the tab, if one is known, is told by hand.
  field = new_value;
  if (graph) Q_EMIT graph->comment_box_changed(logic->id_in_grid);
}

void DetailWidget::create_comment_box_details(const std::shared_ptr<CommentBoxLogic>& logic) {
  const theme::Section styles = details_panel_styles_.sub({"variable_details_panel"});
  auto* info_section = new ModernCollapsibleSection("Informations");
  auto header_row = [](const QString& text) {
    auto* widget = new QWidget();
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* label = new QLabel(text);
    label->setStyleSheet(HEADER_TEXT_STYLE);
    layout->addWidget(label);
    layout->addStretch();
    return widget;
  };
  // The handlers hold the box weakly and the panel through a QPointer. The fields can outlast the
  // view for a moment, as their deletion is deferred, and a strong reference would keep a removed
  // box alive with them.
  const std::weak_ptr<CommentBoxLogic> weak = logic;
  QPointer<DetailWidget> self(this);

  QVBoxLayout* title_layout = nullptr;
  QWidget* title_container = row_container(8, &title_layout);
  title_layout->addWidget(header_row("Title"));
  // A longer title than a new one may have (from a file) shows shortened;
  // one character beyond the bound is enough to refuse a title.
  auto* title_edit = new QLineEdit(qt(shown_name(logic->title)));
  title_edit->setMaxLength(int(MAX_NAME_LENGTH) + 1);
  title_edit->setStyleSheet("QLineEdit { " + input_declarations(styles) + SELECTION_DECLARATIONS + " " +
                            get_shadow_border_style(styles) + " }");
  connect(title_edit, &QLineEdit::editingFinished, title_edit, [self, weak, title_edit] {
    auto box = weak.lock();
    if (!self || !box) return;
    const std::string new_text = title_edit->text().toStdString();
    // editingFinished also comes when the focus leaves an untouched field. The second comparison
    // protects a long title that is shown shortened: without it, merely leaving the field would
    // try to store the short form.
    if (new_text == box->title || new_text == shown_name(box->title)) return;
    if (const auto too_long = name_length_error("A comment title", new_text)) {
      // The field returns to the stored title. setText does not emit editingFinished, so this does
      // not lead back into the handler.
      title_edit->setText(qt(shown_name(box->title)));
      show_refusal_note(title_edit, "Title refused: " + QString::fromStdString(*too_long) + ".");
      return;
    }
    self->commit_comment_box(box, "title", new_text);
  });
  title_layout->addWidget(title_edit);
  info_section->add_widget(title_container);

  QVBoxLayout* color_layout = nullptr;
  QWidget* color_container = row_container(8, &color_layout);
  color_layout->addWidget(header_row("Background Color"));
  auto* color_btn = new QPushButton("Pick Color");
  color_btn->setCursor(Qt::PointingHandCursor);
  color_btn->setStyleSheet(color_button_style(qt(logic->color)));
  connect(color_btn, &QPushButton::clicked, color_btn, [self, weak, color_btn] {
    auto box = weak.lock();
    if (!self || !box) return;
    const QColor current(qt(box->color));
    const QColor chosen =
        QColorDialog::getColor(current, self, "Pick a color", QColorDialog::ShowAlphaChannel);
    // A cancelled dialog gives an invalid colour. getColor runs an event loop of its own, in which
    // the panel can be destroyed, so self is asked again; the box is kept alive by the lock above.
    if (!chosen.isValid() || !self) return;
    // Alpha comes first: half transparent red is "#80ff0000". The comparison below is by text, so
    // a box that holds "#ff0000" gets "#ffff0000" stored when the same red is chosen.
    const QString hex_color = chosen.name(QColor::HexArgb);
    if (hex_color.toStdString() == box->color) return;
    self->commit_comment_box(box, "color", hex_color.toStdString());
    // This handler does not rebuild the view, so the button takes its new colour here.
    color_btn->setStyleSheet(color_button_style(hex_color));
  });
  color_layout->addWidget(color_btn);
  info_section->add_widget(color_container);
  content_layout_->addWidget(info_section);
}

// ---- variable view -------------------------------------------------------------------------

void DetailWidget::create_variable_details(const std::shared_ptr<Variable>& variable) {
  const theme::Section styles = details_panel_styles_.sub({"variable_details_panel"});
  int icon_size = 15;
  QString icon_color = "#d4d4d8";
  // The group is optional and so are its members: a size that gives no whole pixels leaves the
  // icons at 15, and without a colour they stay #d4d4d8.
  if (const theme::Json* icons = styles.find({"section_icons"}); icons && icons->is_object()) {
    icon_size = theme::whole_pixels(theme::find_member(*icons, {"size"})).value_or(icon_size);
    if (auto it = icons->find("color"); it != icons->end()) icon_color = theme::style_text(*it);
  }
  const QString shadow_css = get_shadow_border_style(styles);
  const VariableType::Ptr& var_type = variable->var_type();

  auto* info_section = new ModernCollapsibleSection("Informations");
  QVBoxLayout* name_layout = nullptr;
  QWidget* name_container = row_container(8, &name_layout);
  name_layout->addWidget(create_header_widget("Name", details_icon_path("name_icon.png"), icon_size, icon_color));
  // shown_name can shorten a long name; the model keeps the full one, as this field is read-only
  // and nothing is connected to it.
  auto* name_edit = new QLineEdit(qt(shown_name(variable->name())));
  name_edit->setReadOnly(true);
  name_edit->setStyleSheet("QLineEdit { " + input_declarations(styles) + SELECTION_DECLARATIONS + " " + shadow_css +
                           " }");
  name_layout->addWidget(name_edit);
  info_section->add_widget(name_container);

  // A variable without a type gets neither the type and description rows nor a value section, only
  // its name and notes.
  if (var_type) {
    const QString type_str = qt(var_type->get_type_str());
    QVBoxLayout* type_layout = nullptr;
    QWidget* type_container = row_container(8, &type_layout);
    type_layout->addWidget(create_header_widget("Type", details_icon_path("type_icon.png"), icon_size, icon_color));
    type_layout->addWidget(new ModernComboBox(type_str));
    info_section->add_widget(type_container);

    QVBoxLayout* desc_layout = nullptr;
    // The last row of the section has no margin below it; the rows above leave 8 pixels.
    QWidget* desc_container = row_container(0, &desc_layout);
    desc_layout->addWidget(
        create_header_widget("Description", details_icon_path("desc_icon.png"), icon_size, icon_color));
    auto* desc_text_label = new QLabel("This variable holds a value of type " + type_str);
    desc_text_label->setWordWrap(true);
    desc_text_label->setStyleSheet("color: #71717a; font-size: 12px;");
    desc_layout->addWidget(desc_text_label);
    info_section->add_widget(desc_container);
  }
  content_layout_->addWidget(info_section);

  if (var_type) {
    auto* value_section = new ModernCollapsibleSection(var_type->readonly() ? "Read-Only Value" : "Value");
    create_value_editor(var_type, value_section);
    content_layout_->addWidget(value_section);
  }

  auto* notes_section = new ModernCollapsibleSection("Notes");
  auto* notes_edit = new QTextEdit();
  notes_edit->setPlaceholderText("Add notes about this variable...");
  notes_edit->setStyleSheet("QTextEdit { " + input_declarations(styles) + SELECTION_DECLARATIONS + " " + shadow_css +
                            " } QTextEdit:focus { border: " + focus_border(styles) + "; " + shadow_css + " }");
  notes_edit->setFixedHeight(100);
  // Set before the connection below, or filling the field would count as an edit and write the
  // description back.
  notes_edit->setText(qt(variable->description));
  const std::weak_ptr<Variable> weak = variable;
  connect(notes_edit, &QTextEdit::textChanged, notes_edit, [weak, notes_edit] {
    // Runs on each change of the text and writes straight to the variable, with no undo step made
    // here. A variable that has been deleted meanwhile is skipped.
    if (auto row = weak.lock()) row->set_description(notes_edit->toPlainText().toStdString());
  });
  notes_section->add_widget(notes_edit);
  content_layout_->addWidget(notes_section);
}

// Needs the GIL, which set_selected_element holds. The tests run from the special to the general:
// the array test looks at the structure and comes first, so a variable that is an array and has
// the type dict gets the array editor. What is neither goes to the type's own get_editor_widget.
void DetailWidget::create_value_editor(const std::shared_ptr<VariableType>& variable_type,
                                       ModernCollapsibleSection* parent_section) {
  const std::string& structure = variable_type->get_data_structure_str();
  py::object current = variable_type->get_value();
  QPointer<DetailWidget> self(this);
  // The callback can outlive the panel inside an editor; the QPointer is then null and the value
  // is dropped.
  auto forwarder = [self](py::object value) {
    if (self) self->on_property_changed("value", std::move(value));
  };
  if (structure == "array") {
    auto* editor = new ModernArrayEditor(variable_type);
    // Direct, so the slot runs inside the emit while the GIL is held; a queued call would copy the
    // Python object and run later without that guarantee. The editor is given the type itself and
    // not current, because it changes the held list in place.
    connect(editor, &ModernArrayEditor::array_changed, this,
            [this](const py::object& array) { on_property_changed("value", array); }, Qt::DirectConnection);
    parent_section->add_widget(editor);
    return;
  }
  if (variable_type->get_type_str() == "dict") {
    parent_section->add_widget(new ModernDictEditor(current, forwarder));
    return;
  }
  QWidget* editor = nullptr;
  // A type can have no editor, told by NotImplementedError or by a null pointer. The value section
  // then stays with its heading alone.
  try {
    editor = variable_type->get_editor_widget(current, forwarder);
  } catch (const NotImplementedError&) {
    return;
  }
  if (!editor) return;
  const theme::Section styles = details_panel_styles_.sub({"variable_details_panel"});
  // The class decides the style: text and number fields get the panel's input look, check boxes
  // their own rules, and an editor of another class keeps the look it came with.
  if (qobject_cast<QLineEdit*>(editor) || qobject_cast<QSpinBox*>(editor) || qobject_cast<QDoubleSpinBox*>(editor) ||
      qobject_cast<QPlainTextEdit*>(editor)) {
    const QString shadow_css = get_shadow_border_style(styles);
    // The focus rule repeats the shadow, as its border would otherwise replace the right and
    // bottom edge lines.
    editor->setStyleSheet("QLineEdit, QSpinBox, QDoubleSpinBox, QPlainTextEdit { " + input_declarations(styles) + " " +
                          shadow_css +
                          " } QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QPlainTextEdit:focus { border: " +
                          focus_border(styles) + "; " + shadow_css + " }");
    if (qobject_cast<QPlainTextEdit*>(editor)) editor->setMinimumHeight(100);
  } else if (qobject_cast<QCheckBox*>(editor)) {
    // One arg call fills the nine places in a single pass, so a "%1" inside a theme value stays
    // plain text, where chained calls would replace it. %4 serves both width and height, which
    // keeps the indicator square.
    editor->setStyleSheet(
        QString("QCheckBox { color: %1; font-size: %2; background: transparent; padding: %3; }"
                "QCheckBox::indicator { width: %4; height: %4; border: %5; border-radius: %6; background-color: %7; }"
                "QCheckBox::indicator:checked { background-color: %8; border: %9; }")
            .arg(styles.text({"editor_checkbox_color"}), styles.text({"editor_checkbox_font_size"}),
                 styles.text({"editor_checkbox_padding"}), styles.text({"editor_checkbox_indicator_size"}),
                 styles.text({"editor_checkbox_indicator_border"}), styles.text({"editor_checkbox_indicator_radius"}),
                 styles.text({"editor_checkbox_indicator_background"}),
                 styles.text({"editor_checkbox_indicator_checked_background"}),
                 styles.text({"editor_checkbox_indicator_checked_border"})));
  }
  parent_section->add_widget(editor);
}

}  // namespace quorvel::ui
