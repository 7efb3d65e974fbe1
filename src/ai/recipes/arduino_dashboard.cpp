/*
 * Checks a configuration, then expands it into the three lists of a build description. A fixed
 * core of three nodes comes first, and a loop then adds two nodes per channel and threads the
 * execution path through them. Nodes refer to each other by local name, so the strings used in
 * connections and parameters must match those in the node list exactly.
 */
#include "ai/recipes/arduino_dashboard.h"

#include <stdexcept>
#include <string>

#include "foundation/json_truth.h"
#include "foundation/python_repr.h"

namespace quorvel::ai {
namespace {

using ordered_json = nlohmann::ordered_json;

ordered_json connection(const std::string& src, const char* src_port, const std::string& dst, const char* dst_port) {
  return {{"src", src}, {"src_port", src_port}, {"dst", dst}, {"dst_port", dst_port}};
}

ordered_json parameter(const std::string& node, const char* param, const ordered_json& value) {
  return {{"node", node}, {"param", param}, {"value", value}};
}

// The channel's name written as text, as str() writes it.
std::string as_text(const ordered_json& name) {
  return name.is_string() ? name.get<std::string>() : python_repr(name);
}

}  // namespace

ordered_json ArduinoDashboardRecipe::generate_spec(const ordered_json& config) const {
  if (!config.is_object()) throw std::invalid_argument("config must be a dictionary");
  const auto channels = config.find("channels");
  // A missing key and an empty list both end here. A non-empty value of another type, such as the
  // string "A0", passes this test and is refused by the array test that follows.
  if (channels == config.end() || !json_truth(*channels))
    throw std::invalid_argument("config must include a non-empty 'channels' list");
  if (!channels->is_array()) throw std::invalid_argument("'channels' must be a list of dictionaries");
  // operator[] on a const object needs the key to exist, so contains() has to come first. The
  // value keeps its JSON type: a baud rate given as the string "9600" stays a string.
  const ordered_json com_port = config.contains("com_port") ? config["com_port"] : ordered_json("COM3");
  const ordered_json baud_rate = config.contains("baud_rate") ? config["baud_rate"] : ordered_json(9600);

  ordered_json nodes = ordered_json::array({
      {{"local_name", "begin"}, {"type", "default.mandatory.begin"}},
      {{"local_name", "arduino_source"}, {"type", "plugins.arduino.source"}},
      {{"local_name", "start_session"}, {"type", "plugins.data_acquisition_pro.start_session"}},
  });
  ordered_json connections = ordered_json::array({
      connection("begin", "main_exit", "start_session", "main_entry"),
      connection("arduino_source", "source", "start_session", "source"),
  });
  ordered_json parameters = ordered_json::array({
      parameter("arduino_source", "com_port", com_port),
      parameter("arduino_source", "baud_rate", baud_rate),
  });
  // Holds the node whose main_exit the next channel continues from. Channels A0 and A1 give the
  // chain start_session, read_A0, log_A0, read_A1, log_A1, with 7 nodes, 10 connections and 4
  // parameters in all.
  std::string previous = "start_session";
  std::size_t index = 0;
  for (const auto& channel : *channels) {
    // Counted up before the checks, so error messages number the channels from 1.
    ++index;
    if (!channel.is_object()) throw std::invalid_argument("'channels' must be a list of dictionaries");
    if (!channel.contains("name"))
      throw std::invalid_argument("channel " + std::to_string(index) + " has no 'name'");
    const ordered_json& name = channel["name"];
    const std::string read = "read_" + as_text(name);
    const std::string log = "log_" + as_text(name);
    nodes.push_back({{"local_name", read}, {"type", "plugins.data_acquisition_pro.read_stream"}});
    nodes.push_back({{"local_name", log}, {"type", "default.debug.log"}});
    connections.push_back(connection(previous, "main_exit", read, "main_entry"));
    connections.push_back(connection(read, "main_exit", log, "main_entry"));
    connections.push_back(connection("start_session", "session", read, "session"));
    // The log node's input is "Message": under any other spelling the
    // build would find no such port and the dashboard would never build.
    connections.push_back(connection(read, "data", log, "Message"));
    // The parameter gets the name in its own JSON type, while the local names use its text: the
    // number 3 gives the node read_3 but the channel value 3.
    parameters.push_back(parameter(read, "channel", name));
    previous = log;
  }
  return {{"nodes", nodes}, {"connections", connections}, {"parameters", parameters}};
}

}  // namespace quorvel::ai
