// Graph recipes: the registry, the description "arduino_dashboard" makes
// of each configuration (or the error it gives), and that description
// built by the graph interface with and without the packages it names.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ai/recipes/arduino_dashboard.h"
#include "ai/recipes/base_recipe.h"
#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "ai/graph_api.h"
#include "ui/shell/main_window.h"

namespace quorvel::ai {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

// The recipe is fetched anew on each call and used without a null check, so a class that serves
// "arduino_dashboard" must be registered whenever a test calls this. It also means the call runs
// whichever class holds the name at that moment.
ordered_json spec_of(const ordered_json& config) { return get_recipe("arduino_dashboard")->generate_spec(config); }

// The keys are written in the order src, src_port, dst, dst_port because the whole-description
// test compares dumped text, where a different key order is a difference.
ordered_json wire(const char* src, const char* src_port, const char* dst, const char* dst_port) {
  return {{"src", src}, {"src_port", src_port}, {"dst", dst}, {"dst_port", dst_port}};
}

TEST(GraphRecipesTest, TheRegistryHoldsTheDashboardAndMakesFreshInstances) {
  const auto listed = list_recipes();
  // A fatal check, since the lines below index the first entry.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].first, "arduino_dashboard");
  EXPECT_EQ(listed[0].second,
            "Build a complete Arduino sensor dashboard with serial source, data acquisition session, "
            "per-channel read streams, and logging.");
  auto first = get_recipe("arduino_dashboard");
  auto second = get_recipe("arduino_dashboard");
  ASSERT_TRUE(first && second);
  // Both instances are still held here, so different addresses prove two objects; had the first
  // been released, the second could have reused its address.
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->required_plugins(), (std::vector<std::string>{"pkg_arduino", "pkg_data_acquisition_pro"}));
  // Names match with case, and an unknown name gives null instead of an exception.
  EXPECT_EQ(get_recipe("Arduino_Dashboard"), nullptr);

  // A second class under the name takes its place, which keeps its order.
  struct Other : BaseRecipe {
    std::string name() const override { return "arduino_dashboard"; }
    std::string description() const override { return "other"; }
    std::vector<std::string> required_plugins() const override { return {}; }
    ordered_json generate_spec(const ordered_json&) const override { return {{"nodes", ordered_json::array()}}; }
  };
  register_recipe<Other>();
  ASSERT_EQ(list_recipes().size(), 1u);
  EXPECT_EQ(list_recipes()[0].second, "other");
  EXPECT_EQ(get_recipe("arduino_dashboard")->description(), "other");
  // Puts the real class back. Without this, a later spec_of in the same process would get a
  // description with an empty node list, and the tests below would fail for a reason that has
  // nothing to do with them.
  register_recipe<ArduinoDashboardRecipe>();
}

TEST(GraphRecipesTest, OneChannelGivesTheWholeSpecification) {
  // Only the channel is given, so the port "COM3" and the rate 9600 expected below are the
  // recipe's own defaults.
  const ordered_json config = {{"channels", {{{"name", "temp"}}}}};
  const ordered_json expected = {
      {"nodes",
       {{{"local_name", "begin"}, {"type", "default.mandatory.begin"}},
        {{"local_name", "arduino_source"}, {"type", "plugins.arduino.source"}},
        {{"local_name", "start_session"}, {"type", "plugins.data_acquisition_pro.start_session"}},
        {{"local_name", "read_temp"}, {"type", "plugins.data_acquisition_pro.read_stream"}},
        {{"local_name", "log_temp"}, {"type", "default.debug.log"}}}},
      {"connections",
       {wire("begin", "main_exit", "start_session", "main_entry"),
        wire("arduino_source", "source", "start_session", "source"),
        wire("start_session", "main_exit", "read_temp", "main_entry"),
        wire("read_temp", "main_exit", "log_temp", "main_entry"),
        wire("start_session", "session", "read_temp", "session"),
        wire("read_temp", "data", "log_temp", "Message")}},
      {"parameters",
       {{{"node", "arduino_source"}, {"param", "com_port"}, {"value", "COM3"}},
        {{"node", "arduino_source"}, {"param", "baud_rate"}, {"value", 9600}},
        {{"node", "read_temp"}, {"param", "channel"}, {"value", "temp"}}}}};
  // Dumped text is stricter than comparing the values: 9600 and 9600.0 are equal as JSON numbers
  // but print differently, so the number's kind is checked along with the order of keys, nodes and
  // wires.
  EXPECT_EQ(spec_of(config).dump(), expected.dump());
  // Extra keys of a channel change nothing; the configuration is not changed.
  const ordered_json extra = {{"channels", {{{"name", "temp"}, {"type", "analog"}}}}, {"other", 1}};
  const ordered_json copy = extra;
  EXPECT_EQ(spec_of(extra).dump(), expected.dump());
  EXPECT_EQ(extra, copy);
}

TEST(GraphRecipesTest, ConfigurationsOfTheTable) {
  struct Case {
    const char* name;
    ordered_json config;
    const char* error;  // null: a description
  };
  // One message covers a missing key, null, an empty list and false. A non-empty value of the
  // wrong kind, such as the text "temp", gets the message about a list of dictionaries instead.
  // Channel numbers in messages count from 1, so the second entry, index 1, is reported as
  // "channel 2".
  const char* const no_channels = "config must include a non-empty 'channels' list";
  const std::vector<Case> cases = {
      {"no channels", {{"com_port", "/dev/ttyACM0"}}, no_channels},
      {"null channels", {{"channels", nullptr}}, no_channels},
      {"empty channels", {{"channels", ordered_json::array()}}, no_channels},
      {"false channels", {{"channels", false}}, no_channels},
      {"a channel without a name", {{"channels", {{{"name", "a"}}, {{"kind", "b"}}}}}, "channel 2 has no 'name'"},
      {"channels that are no list", {{"channels", "temp"}}, "'channels' must be a list of dictionaries"},
      {"a channel that is no map", {{"channels", {"temp"}}}, "'channels' must be a list of dictionaries"},
      {"no map at all", ordered_json::array({1, 2}), "config must be a dictionary"},
      {"a valid one", {{"channels", {{{"name", "a"}}}}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.error) {
      EXPECT_NO_THROW(spec_of(c.config));
      continue;
    }
    // EXPECT_THROW would check only the exception's type, while the wording matters here too. Any
    // type other than std::invalid_argument passes this catch and the framework reports it as a
    // failure.
    try {
      spec_of(c.config);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}

TEST(GraphRecipesTest, ChannelsChainAndValuesPassUnchanged) {
  const ordered_json spec = spec_of({{"channels", {{{"name", "a"}}, {{"name", 3}}, {{"name", "a"}}}},
                                     {"com_port", "/dev/ttyUSB0"},
                                     {"baud_rate", 115200}});
  // Three nodes are fixed (begin, source, session) and each channel adds a read and a log node: 3
  // + 2 * 3 = 9. Two wires are fixed and each channel adds four, two for execution and two for
  // data, giving 14. Two parameters are fixed and each channel adds one, giving 5.
  EXPECT_EQ(spec["nodes"].size(), 3u + 2 * 3);
  EXPECT_EQ(spec["connections"].size(), 2u + 4 * 3);
  EXPECT_EQ(spec["parameters"].size(), 2u + 3);
  EXPECT_EQ(spec["parameters"][0]["value"], "/dev/ttyUSB0");
  EXPECT_EQ(spec["parameters"][1]["value"], 115200);
  // The second channel's chain starts at the first one's log node.
  EXPECT_EQ(spec["connections"][6], wire("log_a", "main_exit", "read_3", "main_entry"));
  // A number names its nodes as text and stays a number as the channel.
  EXPECT_EQ(spec["nodes"][5]["local_name"], "read_3");
  EXPECT_EQ(spec["nodes"][6]["local_name"], "log_3");
  EXPECT_EQ(spec["parameters"][3]["value"], 3);
  // Equal names are neither refused nor renamed.
  EXPECT_EQ(spec["nodes"][7]["local_name"], "read_a");
}

// The two plug-in packages the dashboard uses, as a fixture package of the
// user's plug-in folder.
class RecipeBuildTest : public ::testing::Test {
 protected:
  // This lies in the plug-in folder the application itself reads, so whatever a test writes here
  // has to be removed again in TearDown.
  fs::path package = constants().USER_PLUGINS_PATH / "pkg_recipe_fixture";

  // Called from within the test, not from a SetUp, because the test first needs a build attempt
  // while these node types are still unknown.
  void install_fixture_package() {
    fs::create_directories(package);
    auto port = [](const char* name, const char* type) {
      return ordered_json{{"name", name}, {"type", type}, {"data_structure", "single"},
                          {"authorized_types", {"all"}}, {"editable", true}, {"default", nullptr}};
    };
    // One flag sets both execution ports. The source passes false, which fits the dashboard's
    // wiring: it is joined only through its "source" data port and never stands in the execution
    // chain.
    auto definition = [](int id, const char* type, bool exec, ordered_json parameters, ordered_json outputs) {
      return ordered_json{{"id", id}, {"name", type}, {"type", type}, {"category", "Fixture"},
                          {"description", "fixture"}, {"main_input", exec}, {"main_output", exec},
                          {"parameters", parameters}, {"fields", ordered_json::array()}, {"outputs", outputs}};
    };
    // The types are written without the "plugins." prefix: "arduino.source" here is the type that
    // the description calls "plugins.arduino.source". Port names must equal those in the recipe's
    // wires and parameters.
    const ordered_json file = {
        {"version", "1.0.0"},
        {"nodes",
         {definition(99101, "arduino.source", false, {port("com_port", "string"), port("baud_rate", "int")},
                     {port("source", "string")}),
          definition(99102, "data_acquisition_pro.start_session", true, {port("source", "string")},
                     {port("session", "string")}),
          definition(99103, "data_acquisition_pro.read_stream", true,
                     {port("session", "string"), port("channel", "string")}, {port("data", "string")})}}};
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before reload_nodes reads the folder. A named stream would still be open at that
    // point.
    std::ofstream(package / "fixture_nodes.json") << file.dump(2);
    DataManager::reload_nodes();
  }
  // Runs even after a fatal check has ended the test early. The error_code overload reports
  // trouble without throwing, and a folder that was never created is no error. The reload comes
  // after the removal so that the fixture's types do not stay loaded for other tests.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(package, ec);
    DataManager::reload_nodes();
  }
};

TEST_F(RecipeBuildTest, TheDashboardBuildsWithItsPackagesAndFailsCleanlyWithout) {
  ui::MainWindow window;
  // The API works on this window, which is declared first and therefore destroyed last.
  ui::GraphAPI api(&window);
  const ordered_json spec = spec_of({{"channels", {{{"name", "temp"}}, {{"name", "light"}}}}});

  // Without the packages: the unknown type is named, nothing is left behind.
  const std::size_t before = window.current_grid_view()->node_count();
  const ordered_json refused = api.build_graph(spec);
  EXPECT_FALSE(refused["success"].get<bool>());
  // The begin node comes first in the description and its type is known, so the source, second in
  // the list, is the one named. A missing "reason" reads as empty text and fails the comparison
  // instead of throwing.
  EXPECT_EQ(refused["error"].value("reason", ""), "Node type 'plugins.arduino.source' not found") << refused;
  EXPECT_EQ(window.current_grid_view()->node_count(), before);

  install_fixture_package();
  const ordered_json built = api.build_graph(spec);
  ASSERT_TRUE(built["success"].get<bool>()) << built.dump();
  // Begin is the tab's own; the others are new.
  EXPECT_EQ(window.current_grid_view()->node_count(), before + 6);
  const ordered_json info = api.get_node_info(built["node_map"]["read_light"].get<NodeId>());
  // Starts false so that a node without any "channel" parameter fails as well as one with the
  // wrong value.
  bool channel_set = false;
  for (const auto& parameter : info["parameters"])
    if (parameter["name"] == "channel") channel_set = parameter["value"] == "light";
  EXPECT_TRUE(channel_set) << info.dump();
  const ordered_json log = api.get_node_info(built["node_map"]["log_light"].get<NodeId>());
  ASSERT_TRUE(log.contains("main_entry_connections")) << log.dump();
  // Follows the second channel's execution wire from its receiving end: the log node must name the
  // read node's real id, as node_map gives it for the local name.
  EXPECT_EQ(log["main_entry_connections"][0]["node_id"], built["node_map"]["read_light"]);
}

}  // namespace
}  // namespace quorvel::ai
