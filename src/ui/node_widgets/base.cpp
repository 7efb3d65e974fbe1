#include "ui/node_widgets/base.h"

#include <QPainter>

#include "core/variable_types/python_values.h"

namespace quorvel::ui {

namespace {

QString text_for(const py::object& value) {
  if (!value || value.is_none()) return {};
  if (py::isinstance<py::float_>(value)) return QString::number(value.cast<double>(), 'f', 4);
  return QString::fromStdString(variable_types::text_of(value));
}

QColor style_color(const nlohmann::ordered_json& styles, const char* key, const char* fallback) {
  auto it = styles.find(key);
  return QColor(QString::fromUtf8(it != styles.end() && it->is_string() ? it->get_ref<const std::string&>().c_str()
                                                                        : fallback));
}

qreal style_number(const nlohmann::ordered_json& styles, const char* key, qreal fallback) {
  auto it = styles.find(key);
  return it != styles.end() && it->is_number() ? it->get<qreal>() : fallback;
}

}  // namespace

NodeEditorWidget::NodeEditorWidget(NodeEditorSpec spec, nlohmann::ordered_json styles,
                                   nlohmann::ordered_json logic, QGraphicsItem* parent)
    : QGraphicsWidget(parent), spec_(std::move(spec)), styles_(std::move(styles)), logic_(std::move(logic)) {
  value_ = spec_.editor_value();
  shown_text_ = text_for(value_);
  const qreal height = style_number(styles_, "height", 22);
  setMinimumHeight(height);
  setMaximumHeight(height);
  setMinimumWidth(style_number(styles_, "width_min", 80));
}

NodeEditorWidget::~NodeEditorWidget() {
  py::gil_scoped_acquire gil;
  spec_ = NodeEditorSpec();
  value_ = py::object();
}

py::object NodeEditorWidget::items() const {
  return spec_.kind == NodeEditorKind::dropdown ? spec_.options : py::none();
}

void NodeEditorWidget::set_read_only(bool read_only) {
  read_only_ = read_only;
  update();
}

py::object NodeEditorWidget::get_value() const { return value_; }

void NodeEditorWidget::set_value(py::object value) {
  py::object next = spec_.editor_value_after_set(value_, std::move(value));
  if (next.equal(value_)) return;
  value_ = next;
  shown_text_ = text_for(value_);
  update();
  Q_EMIT value_changed(value_);
}

void NodeEditorWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  const QRectF area = rect().adjusted(0.5, 0.5, -0.5, -0.5);
  painter->setRenderHint(QPainter::Antialiasing);
  const qreal radius = style_number(styles_, "border_radius", 6);
  painter->setPen(style_color(styles_, "border_color", "#3f3f46"));
  painter->setBrush(style_color(styles_, "bg_color", "#1e1e1e"));
  painter->drawRoundedRect(area, radius, radius);
  painter->setPen(style_color(styles_, "text_color", "#f9fafb"));
  const QString text = painter->fontMetrics().elidedText(shown_text_, Qt::ElideRight, int(area.width()) - 12);
  painter->drawText(area.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
}

}  // namespace quorvel::ui
