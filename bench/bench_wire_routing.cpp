// Routing one wire through N bend points (what every mouse move of a drag and
// every moved node costs per wire), and hit tests on a wire whose path did not
// change (the hit shape is kept, so a hover pass costs no widening).

#include <benchmark/benchmark.h>

#include "bench_main.h"
#include <pybind11/embed.h>

#include <QApplication>
#include <QGraphicsRectItem>
#include <QGraphicsScene>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "foundation/python_runtime.h"
#include "ui/shell/quorvel_application.h"
#include "ui/graph/connection_ui.h"

namespace {

using quorvel::ordered_json;
namespace py = pybind11;

// The same record serves as a parameter and as an output; both ends are "int", so the two ports of
// a wire agree in type.
ordered_json port(const char* name) {
  return {{"name", name}, {"type", "int"}, {"authorized_types", {"int"}}, {"editable", false}};
}

// Stands in for a node's drawn port: a 10 x 10 rectangle that serves the wire both as its port's
// view and as its anchor in the scene.
class PortItem : public QGraphicsRectItem, public quorvel::PortView, public quorvel::ui::WirePortItem {
 public:
  PortItem(std::shared_ptr<quorvel::PortLogic> port, QPointF at) : QGraphicsRectItem(0, 0, 10, 10), port_(port) {
    setPen(Qt::NoPen);
    setPos(at);
    // The port is given this item's address, so the item has to be in place before a wire is
    // attached to the port.
    port_->set_view(this);
  }
  std::shared_ptr<quorvel::PortLogic> wire_port_logic() const override { return port_; }
  QGraphicsItem* wire_anchor_item() const override { return const_cast<PortItem*>(this); }

 private:
  std::shared_ptr<quorvel::PortLogic> port_;
};

// Two nodes joined by one wire from (0, 0) to (4000, 300). The scene owns the port items once they
// are added; the nodes are held here.
struct Wire {
  explicit Wire(int bends) {
    py::gil_scoped_acquire gil;
    const ordered_json def = {{"id", "n"},          {"name", "N"},       {"type", "default.bench.n"},
                              {"main_input", false}, {"main_output", false}, {"parameters", {port("i")}},
                              {"fields", ordered_json::array()}, {"outputs", {port("o")}}};
    from = quorvel::NodeLogic::create(1, def);
    to = quorvel::NodeLogic::create(2, def);
    auto out = from->get_output_by_name("o");
    auto in = to->get_parameter_by_name("i");
    scene.addItem(new PortItem(out, {0, 0}));
    scene.addItem(new PortItem(in, {4000, 300}));
    auto model = out->set_connection(true);
    item = quorvel::ui::ConnectionUI::attach(model, &scene);
    // Spreads the bends evenly in x and zigzags them in y: 3 bends give (1000, 0), (2000, 200),
    // (3000, 0), and 0 bends add none.
    for (int i = 0; i < bends; ++i) model->bend_points.emplace_back(4000.0 * (i + 1) / (bends + 1), (i % 2) * 200.0);
    model->connect_ports(in);
    // The bends went straight into the model, so the path is routed here once with both ends and
    // every bend known.
    item->update_path();
  }
  ~Wire() {
    // The port items hold their ports and go first, while both nodes still exist.
    scene.clear();
    py::gil_scoped_acquire gil;
    from->destroy();
    to->destroy();
  }
  QGraphicsScene scene;
  std::shared_ptr<quorvel::NodeLogic> from, to;
  quorvel::ui::ConnectionUI* item = nullptr;
};

void BM_UpdatePath(benchmark::State& state) {
  Wire wire(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    wire.item->update_path();
    // Reading the path uses the result, so the compiler cannot drop the work.
    benchmark::DoNotOptimize(wire.item->path().elementCount());
  }
}
BENCHMARK(BM_UpdatePath)->Arg(0)->Arg(10)->Arg(100);

void BM_HitTestOfAnUnchangedWire(benchmark::State& state) {
  Wire wire(static_cast<int>(state.range(0)));
  // Nothing reroutes the wire inside the loop, so each pass asks about the path the constructor
  // left.
  for (auto _ : state) benchmark::DoNotOptimize(wire.item->shape().contains(QPointF(2000, 150)));
}
BENCHMARK(BM_HitTestOfAnUnchangedWire)->Arg(10)->Arg(100);

}  // namespace

int main(int argc, char** argv) {
  return quorvel::bench::run_benchmarks<quorvel::ui::QuorvelApplication>(argc, argv);
}
