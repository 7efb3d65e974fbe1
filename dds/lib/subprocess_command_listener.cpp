#include "subprocess_command_listener.h"

#include <stdexcept>

#include "command_payload.h"

namespace quorvel::dds {

bool is_valid_instance_id(const std::string& instance_id) {
  if (instance_id.empty()) return false;
  for (char c : instance_id) {
    // No '-': the DDS library refuses it in topic names.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

SubprocessCommandListener::SubprocessCommandListener(int domain_id, const std::string& instance_id, std::string key,
                                                     std::size_t max_per_poll)
    : domain_id_(domain_id), instance_id_(instance_id), topic_name_("/ctrl/" + instance_id), key_(std::move(key)),
      max_per_poll_(max_per_poll ? max_per_poll : 1) {
  if (!is_valid_instance_id(instance_id))
    throw std::invalid_argument("Invalid instance id '" + instance_id +
                                "': only letters, digits and '_' are allowed");
  participant_ = shared_participant(domain_id);
  topic_ = Topic::create(*participant_, topic_name_, *find_record_type("SubprocessCommand"), &SUBPROCESS_CMD_QOS);
  reader_ = DataReader::create(topic_);
}

SubprocessCommandListener::~SubprocessCommandListener() { close(); }

namespace {

// A command name as a log line may show it: short, on one line.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 64)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return text.size() > 64 ? out + "..." : out;
}

}  // namespace

std::vector<SubprocessCommandListener::Command> SubprocessCommandListener::poll_commands() {
  std::lock_guard lock(mutex_);
  std::vector<Command> out;
  if (!reader_) return out;
  std::vector<TakenSample> taken = reader_->take(max_per_poll_);
  const RecordType& type = reader_->type();
  const FieldInfo& seq_field = *type.field("seq");
  const FieldInfo& command_field = *type.field("command");
  const FieldInfo& payload_field = *type.field("payload");
  for (const TakenSample& t : taken) {
    if (!t.info.valid_data) continue;
    const std::int32_t seq = std::int32_t(t.sample.get_int(seq_field));
    const std::string command(t.sample.get_string(command_field));
    const std::optional<std::string> payload =
        open_command_payload(key_, instance_id_, seq, command, t.sample.get_string(payload_field));
    if (!payload) {
      ++stranger_records_;
      if (strangers_told_.insert(t.info.publication_handle).second)
        dropped_.push_back("command " + std::to_string(seq) + " (" + shown(command) + ") " +
                           (key_.empty() ? "arrived, but this listener was given no key to check commands with"
                                         : "does not carry this listener's key") +
                           "; further records of its writer are dropped without a word");
      continue;
    }
    if (seq <= last_seq_) continue;
    last_seq_ = seq;
    nlohmann::ordered_json params;
    try {
      params = parse_command_payload(*payload);
    } catch (const std::invalid_argument& e) {
      dropped_.push_back("command " + std::to_string(seq) + " (" + command + ") dropped: payload " + e.what());
      continue;
    }
    if (!params.is_object()) {
      dropped_.push_back("command " + std::to_string(seq) + " (" + command + ") dropped: payload is not a JSON object");
      continue;
    }
    out.push_back(Command{seq, command, std::move(params)});
  }
  return out;
}

std::vector<std::string> SubprocessCommandListener::take_dropped_reasons() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.swap(dropped_);
  return out;
}

std::uint64_t SubprocessCommandListener::stranger_records() const {
  std::lock_guard lock(mutex_);
  return stranger_records_;
}

std::int32_t SubprocessCommandListener::last_seq() const {
  std::lock_guard lock(mutex_);
  return last_seq_;
}

void SubprocessCommandListener::close() {
  std::lock_guard lock(mutex_);
  if (reader_) reader_->close();
  if (topic_) topic_->close();
  reader_.reset();
  topic_.reset();
  participant_.reset();
}

bool SubprocessCommandListener::is_closed() const {
  std::lock_guard lock(mutex_);
  return !participant_;
}

std::optional<Participant> SubprocessCommandListener::participant() const {
  std::lock_guard lock(mutex_);
  return participant_;
}

}  // namespace quorvel::dds
