#include "subprocess_command_listener.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "command_payload.h"
#include "errors.h"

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

struct SubprocessCommandListener::Gate {
  std::string key;
  std::string instance_id;
  const RecordType* type = nullptr;
  const FieldInfo* seq = nullptr;
  const FieldInfo* command = nullptr;
  const FieldInfo* payload = nullptr;
  std::atomic<std::int32_t> last_taken{-1};
  std::atomic<std::uint64_t> strangers{0};

  std::int32_t seq_of(const SampleView& record) const { return std::int32_t(record.get_int(*seq)); }
  std::optional<std::string> opened(const SampleView& record) const {
    return open_command_payload(key, instance_id, seq_of(record), record.get_string(*command),
                                record.get_string(*payload));
  }
};

// The library's topic filter, called on its delivery thread for every record
// before it is stored: only proven records above the last number taken get
// in. A proven record that the reader then finds no room for is delivered
// again later, and passes again, since its number is still above the last
// one taken.
bool SubprocessCommandListener::admit_record(const void* data, void* arg) {
  auto* gate = static_cast<Gate*>(arg);
  try {
    const SampleView record(*gate->type, data);
    if (gate->seq_of(record) > gate->last_taken.load(std::memory_order_acquire) && gate->opened(record)) return true;
  } catch (...) {
    // A record we cannot read is no command of the parent.
  }
  gate->strangers.fetch_add(1, std::memory_order_relaxed);
  return false;
}

namespace {

// A command name as a log line may show it: short, on one line.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 64)) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return text.size() > 64 ? out + "..." : out;
}

}  // namespace

SubprocessCommandListener::SubprocessCommandListener(int domain_id, const std::string& instance_id, std::string key,
                                                     std::size_t max_per_poll)
    : domain_id_(domain_id), instance_id_(instance_id), topic_name_("/ctrl/" + instance_id),
      max_per_poll_(max_per_poll ? max_per_poll : 1), gate_(std::make_shared<Gate>()) {
  if (!is_valid_instance_id(instance_id))
    throw std::invalid_argument("Invalid instance id '" + instance_id +
                                "': only letters, digits and '_' are allowed");
  const RecordType& type = *find_record_type("SubprocessCommand");
  gate_->key = std::move(key);
  gate_->instance_id = instance_id;
  gate_->type = &type;
  gate_->seq = type.field("seq");
  gate_->command = type.field("command");
  gate_->payload = type.field("payload");
  participant_ = shared_participant(domain_id);
  // A topic entity of the listener's own: the filter applies to the readers
  // made on it, and is set before the reader exists.
  topic_ = Topic::create(*participant_, topic_name_, type, &SUBPROCESS_CMD_QOS);
  dds_topic_filter filter{};
  filter.mode = DDS_TOPIC_FILTER_SAMPLE_ARG;
  filter.f.sample_arg = admit_record;
  filter.arg = gate_.get();
  check_retcode(dds_set_topic_filter_extended(topic_->handle(), &filter), "Could not set the command check");
  reader_ = DataReader::create(topic_, nullptr, std::nullopt, nullptr, ReaderLimits{HISTORY_LIMIT, 16});
}

SubprocessCommandListener::~SubprocessCommandListener() { close(); }

std::vector<SubprocessCommandListener::Command> SubprocessCommandListener::poll_commands() {
  std::lock_guard lock(mutex_);
  std::vector<Command> out;
  if (!reader_) return out;
  std::vector<TakenSample> taken = reader_->take(max_per_poll_);
  for (const TakenSample& t : taken) {
    if (!t.info.valid_data) continue;
    const std::int32_t seq = gate_->seq_of(t.sample);
    const std::string command(t.sample.get_string(*gate_->command));
    const std::optional<std::string> payload = gate_->opened(t.sample);
    // A replay that got in while its original still waited.
    if (!payload || seq <= gate_->last_taken.load()) {
      gate_->strangers.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // The parent numbers its commands one by one from 1 and keeps only its
    // newest for a window that falls behind: the ones that never came are
    // said, not passed over.
    const std::int32_t expected = std::max<std::int32_t>(gate_->last_taken.load(), 0) + 1;
    if (seq > expected)
      dropped_.push_back(seq == expected + 1
                             ? "command " + std::to_string(expected) + " of the parent never came"
                             : "commands " + std::to_string(expected) + " to " + std::to_string(seq - 1) +
                                   " of the parent never came");
    gate_->last_taken.store(seq, std::memory_order_release);
    nlohmann::ordered_json params;
    try {
      params = parse_command_payload(*payload);
    } catch (const std::invalid_argument& e) {
      dropped_.push_back("command " + std::to_string(seq) + " (" + shown(command) + ") dropped: payload " + e.what());
      continue;
    }
    if (!params.is_object()) {
      dropped_.push_back("command " + std::to_string(seq) + " (" + shown(command) +
                         ") dropped: payload is not a JSON object");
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
  return gate_->strangers.load(std::memory_order_relaxed);
}

std::int32_t SubprocessCommandListener::last_seq() const { return gate_->last_taken.load(); }

void SubprocessCommandListener::close() {
  std::lock_guard lock(mutex_);
  // Deleting the reader waits for deliveries under way, so the gate is not
  // read after this.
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
