#include "pelvanor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "builtin_topics.h"
#include "bus_types.h"
#include "entities.h"
#include "participant.h"
#include "qos.h"

namespace quorvel::dds {

namespace {

constexpr std::size_t BUILTIN_TAKE = 100;
constexpr std::size_t DESCRIPTOR_TAKE = 10;
constexpr std::size_t LIVE_TAKE = 10;
// How long a topic that no other participant writes or reads is kept: a
// writer that is replaced at once (a program started again) keeps its topic.
constexpr double FORGET_AFTER_S = 2.0;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Names starting with "/" but not "/meta/": the topics of channel values.
bool is_data_topic(const std::string& name) { return starts_with(name, "/") && !starts_with(name, "/meta/"); }

// A data topic and its descriptor topic go together: "/meta/a/b" is "/a/b"'s.
std::string topic_family(const std::string& name) {
  return starts_with(name, "/meta/") ? name.substr(5) : name;
}

nlohmann::json value_of(const SampleView& sample, const FieldInfo& field) {
  switch (field.kind) {
    case FieldKind::Float32:
    case FieldKind::Float64: return sample.get_float(field);
    case FieldKind::Int8:
    case FieldKind::Int16:
    case FieldKind::Int32:
    case FieldKind::Int64: return sample.get_int(field);
    case FieldKind::Uint8:
    case FieldKind::Uint16:
    case FieldKind::Uint32:
    case FieldKind::Uint64: return sample.get_uint(field);
    case FieldKind::Bool: return sample.get_bool(field);
    case FieldKind::String: return std::string(sample.get_string(field));
    default: throw std::invalid_argument(std::string("a value field of kind ") + std::string(kind_name(field.kind)));
  }
}

nlohmann::ordered_json descriptor_record(const SampleView& d) {
  nlohmann::ordered_json r;
  for (const char* text : {"topic_id", "name", "channel_name", "category", "module_type", "device_type", "device_id",
                           "unit"})
    r[text] = std::string(d.get_string(text));
  r["range_min"] = d.get_float("range_min");
  r["range_max"] = d.get_float("range_max");
  r["data_type"] = std::string(d.get_string("data_type"));
  r["sample_rate_hz"] = d.get_float("sample_rate_hz");
  return r;
}

struct Endpoint {
  std::string participant_key;
  std::string topic_name;
  std::string type_name;
};

// The bus record whose DDS type name is `type_name` ("quorvel::Float64Sample");
// nullptr for a type of another program.
const RecordType* record_type_named(const std::string& type_name) {
  for (const RecordType* type : record_types())
    if (type->descriptor && type_name == type->descriptor->m_typename) return type;
  return nullptr;
}

struct LiveReader {
  std::string name;
  std::string data_type;
  std::shared_ptr<Topic> topic;
  std::shared_ptr<DataReader> reader;
  const FieldInfo* value_field = nullptr;
  const FieldInfo* stamp_field = nullptr;
  const FieldInfo* quality_field = nullptr;

  void close() {
    if (reader) reader->close();
    if (topic) topic->close();
    reader.reset();
    topic.reset();
  }
};

}  // namespace

struct Pelvanor::State {
  int domain_id = 0;
  int rate = 10;
  ErrorSink on_error;
  std::size_t live_limit = LIVE_READER_LIMIT;
  BoundedQueue<Snapshot> snapshots{1};
  BoundedQueue<LiveSample> samples;

  std::mutex mutex;
  std::condition_variable wake;
  bool stop_requested = false;
  bool finished = false;
  std::optional<std::string> setup_error;

  std::set<std::string> reported;  // the thread's only

  explicit State(std::size_t sample_limit) : samples(sample_limit) {}

  void report(const std::string& text) {
    if (!reported.insert(text).second || !on_error) return;
    try {
      on_error(text);
    } catch (...) {
      // A sink that fails must not end discovery.
    }
  }
  bool stopping() {
    std::lock_guard lock(mutex);
    return stop_requested;
  }
  // Waits up to `seconds` or until stopped; true when stopped.
  bool wait(double seconds) {
    std::unique_lock lock(mutex);
    return wake.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stop_requested; });
  }
};

namespace {

class Discovery {
 public:
  explicit Discovery(Pelvanor::State& s) : s_(s) {}

  void run() {
    std::optional<Participant> participant;
    try {
      participant = Participant::open(s_.domain_id);
      participants_reader_ = BuiltinReader::create(*participant, BuiltinTopicKind::Participant);
      publications_reader_ = BuiltinReader::create(*participant, BuiltinTopicKind::Publication);
      subscriptions_reader_ = BuiltinReader::create(*participant, BuiltinTopicKind::Subscription);
    } catch (const std::exception& e) {
      const std::string text =
          "DDS discovery could not start on domain " + std::to_string(s_.domain_id) + ": " + e.what();
      {
        std::lock_guard lock(s_.mutex);
        s_.setup_error = text;
      }
      s_.report(text);
      return;
    }
    participant_ = *participant;
    try {
      own_key_ = guid_uuid_text(participant_->guid());
    } catch (const std::exception& e) {
      s_.report(std::string("The monitor's own participant has no GUID: ") + e.what());
    }
    last_throughput_ = Clock::now();
    const double interval = 1.0 / s_.rate;
    while (!s_.stopping()) {
      pass();
      if (s_.wait(interval)) break;
    }
    for (LiveReader& r : live_) r.close();
    for (auto& [name, r] : counters_) r.close();
    participant_->close();
  }

 private:
  void guarded(const char* what, const std::function<void()>& step) {
    try {
      step();
    } catch (const std::exception& e) {
      s_.report(std::string(what) + ": " + e.what());
    }
  }

  void pass() {
    changed_ = false;
    guarded("Reading the domain's participants failed", [&] {
      for (BuiltinSample& p : participants_reader_->take(BUILTIN_TAKE)) {
        const std::string key = guid_uuid_text(p.key);
        // One that left (its program ended, or its lease ran out) goes.
        if (!p.alive) {
          if (participants_.erase(key)) {
            participant_order_.erase(std::find(participant_order_.begin(), participant_order_.end(), key));
            changed_ = true;
          }
          continue;
        }
        if (participants_.count(key)) continue;
        participants_[key] = p.qos;
        participant_order_.push_back(key);
        changed_ = true;
      }
    });
    guarded("Reading the domain's publications failed", [&] {
      for (BuiltinSample& p : publications_reader_->take(BUILTIN_TAKE)) {
        if (!follow_endpoint(publications_, p)) continue;
        if (!p.topic_name.empty() && known_topics_.insert(p.topic_name).second) classify(p.topic_name);
      }
    });
    guarded("Reading the domain's subscriptions failed", [&] {
      for (BuiltinSample& p : subscriptions_reader_->take(BUILTIN_TAKE)) follow_endpoint(subscriptions_, p);
    });
    guarded("Forgetting the topics that left failed", [&] { forget_left_topics(); });
    read_descriptors();
    update_live_readers();
    update_counting_readers();
    read_live_values();
    const double elapsed = seconds_since(last_throughput_);
    if (elapsed >= 1.0) {
      const std::uint64_t arrived = arrivals_total();
      throughput_ = double(arrived - arrived_at_last_throughput_) / elapsed;
      arrived_at_last_throughput_ = arrived;
      last_throughput_ = Clock::now();
      changed_ = true;
    }
    const std::uint64_t dropped = s_.samples.dropped();
    if (dropped != dropped_reported_) {
      dropped_reported_ = dropped;
      changed_ = true;
    }
    if (changed_) s_.snapshots.put(snapshot());
  }

  // Keeps the endpoints that are there: a new one is stored, one that left
  // (its writer or reader deleted, its participant gone) is forgotten, so
  // the counts are of live endpoints. True for a new endpoint.
  bool follow_endpoint(std::map<std::string, Endpoint>& endpoints, const BuiltinSample& sample) {
    const std::string key = guid_uuid_text(sample.key);
    if (!sample.alive) {
      if (endpoints.erase(key)) changed_ = true;
      return false;
    }
    if (endpoints.count(key)) return false;
    endpoints[key] = Endpoint{guid_uuid_text(sample.participant_key), sample.topic_name, sample.type_name};
    changed_ = true;
    return true;
  }

  // A topic that no writer or reader of another participant has any more
  // (the thread's own readers do not count) goes from the snapshot after
  // FORGET_AFTER_S, with everything kept of it: its readers close, its
  // descriptor, status and counts go. A writer that comes back later finds
  // it anew.
  void forget_left_topics() {
    std::set<std::string> in_use;
    for (const auto* endpoints : {&publications_, &subscriptions_})
      for (const auto& [key, e] : *endpoints)
        if (e.participant_key != own_key_ && !e.topic_name.empty()) in_use.insert(topic_family(e.topic_name));
    const Clock::time_point now = Clock::now();
    std::vector<std::string> gone;
    for (const std::string& name : known_topics_) {
      if (in_use.count(topic_family(name))) {
        unused_since_.erase(name);
        continue;
      }
      const auto since = unused_since_.emplace(name, now).first->second;
      if (std::chrono::duration<double>(now - since).count() >= FORGET_AFTER_S) gone.push_back(name);
    }
    for (const std::string& name : gone) forget_topic(name);
  }

  void forget_topic(const std::string& name) {
    known_topics_.erase(name);
    unused_since_.erase(name);
    changed_ = true;
    if (starts_with(name, "/meta/")) {
      close_meta_reader(name);
      return;
    }
    if (!is_data_topic(name)) return;
    if (auto it = live_index_.find(name); it != live_index_.end()) {
      live_[it->second].close();
      live_.erase(live_.begin() + std::ptrdiff_t(it->second));
      live_index_.clear();
      for (std::size_t k = 0; k < live_.size(); ++k) live_index_[live_[k].name] = k;
    }
    if (auto it = counters_.find(name); it != counters_.end()) {
      it->second.close();
      counters_.erase(it);
    }
    pending_.erase(std::remove(pending_.begin(), pending_.end(), name), pending_.end());
    failed_types_.erase(name);
    uncountable_.erase(name);
    status_.erase(name);
    descriptors_.erase(name);
    descriptor_writers_.erase(name);
    // What arrived on it stays counted in the throughput.
    if (auto it = arrivals_.find(name); it != arrivals_.end()) {
      retired_arrivals_ += it->second->load(std::memory_order_relaxed);
      arrivals_.erase(it);
    }
    close_meta_reader("/meta" + name);
  }

  void close_meta_reader(const std::string& name) {
    if (!meta_names_.erase(name)) return;
    for (auto it = meta_readers_.begin(); it != meta_readers_.end(); ++it) {
      if ((*it)->topic()->name() != name) continue;
      std::shared_ptr<Topic> topic = (*it)->topic();
      (*it)->close();
      topic->close();
      meta_readers_.erase(it);
      return;
    }
  }

  void classify(const std::string& name) {
    if (starts_with(name, "/meta/")) {
      ensure_meta_reader(name);
    } else if (starts_with(name, "/")) {
      if (!live_index_.count(name)) add_pending(name);
      ensure_meta_reader("/meta" + name);
    }
  }

  void ensure_meta_reader(const std::string& name) {
    if (meta_names_.count(name)) return;
    try {
      auto topic = Topic::create(*participant_, name, *find_record_type("ChannelDescriptor"), &META_QOS);
      meta_readers_.push_back(DataReader::create(topic));
      meta_names_.insert(name);
    } catch (const std::exception& e) {
      s_.report("Could not read the descriptor topic " + name + ": " + e.what());
    }
  }

  // A topic's descriptor is the newest one of a writer that is still there:
  // each writer's own is kept, and a writer that left takes its own along
  // (the one before it stands again). Of a topic none of whose descriptor
  // writers is left, the last one read stays.
  void read_descriptors() {
    std::set<std::string> touched;
    std::set<std::uint64_t> matched;
    for (const auto& reader : meta_readers_) {
      guarded(("Reading descriptors of " + reader->topic()->name() + " failed").c_str(), [&] {
        for (TakenSample& t : reader->take(DESCRIPTOR_TAKE)) {
          if (!t.info.valid_data) continue;
          nlohmann::ordered_json record = descriptor_record(t.sample);
          // Apart: json's assignment takes its operand by value, which would
          // empty `record` before the key is read from it.
          const std::string topic_id = record["topic_id"].get<std::string>();
          descriptor_writers_[topic_id][t.info.publication_handle] = {++descriptor_order_, std::move(record)};
          touched.insert(topic_id);
          changed_ = true;
        }
        for (std::uint64_t handle : reader->matched_publications()) matched.insert(handle);
      });
    }
    // Left: the descriptors of writers that are gone, but one per topic (so
    // a topic keeps either only live writers' or its last one).
    for (auto& [topic_id, writers] : descriptor_writers_) {
      for (auto it = writers.begin(); it != writers.end() && writers.size() > 1;) {
        if (matched.count(it->first)) {
          ++it;
          continue;
        }
        it = writers.erase(it);
        touched.insert(topic_id);
      }
    }
    for (const std::string& topic_id : touched) {
      const DescriptorOf* newest = nullptr;
      for (const auto& [handle, d] : descriptor_writers_[topic_id])
        if (!newest || d.order > newest->order) newest = &d;
      if (newest && descriptors_[topic_id] != newest->record) {
        descriptors_[topic_id] = newest->record;
        changed_ = true;
      }
    }
  }

  // Waiting topics keep the order in which they were met, so the first ones
  // get the live readers when there are more topics than readers.
  void add_pending(const std::string& name) {
    if (std::find(pending_.begin(), pending_.end(), name) == pending_.end()) pending_.push_back(name);
  }

  void set_status(const std::string& topic, const std::string& status) {
    auto it = status_.find(topic);
    if (status.empty()) {
      if (it != status_.end()) {
        status_.erase(it);
        changed_ = true;
      }
      return;
    }
    if (it == status_.end() || it->second != status) {
      status_[topic] = status;
      changed_ = true;
    }
  }

  // The data type a topic's descriptor names; empty without one.
  std::string described_type(const std::string& topic) const {
    auto it = descriptors_.find(topic);
    if (it == descriptors_.end()) return {};
    return it->second.value("data_type", std::string());
  }

  bool open_live_reader(LiveReader& r, const std::string& data_type) {
    // Its arrivals are counted by the live reader from now on.
    if (auto counter = counters_.find(r.name); counter != counters_.end()) {
      counter->second.close();
      counters_.erase(counter);
    }
    try {
      const RecordType& type = *sample_type_for(data_type);
      r.topic = Topic::create(*participant_, r.name, type, &FAST_QOS);
      r.reader = DataReader::create(r.topic, nullptr, std::nullopt, arrivals_of(r.name));
      r.data_type = data_type;
      r.value_field = type.field("value");
      r.stamp_field = type.field("timestamp_ns");
      r.quality_field = type.field("quality");
      set_status(r.name, "");
      return true;
    } catch (const std::exception& e) {
      r.close();
      const std::string text = "live reader failed: " + std::string(e.what());
      set_status(r.name, text);
      s_.report("Could not read " + r.name + " live: " + e.what());
      return false;
    }
  }

  void update_live_readers() {
    // Readers whose descriptor now names another type are made again.
    for (std::size_t i = 0; i < live_.size();) {
      LiveReader& r = live_[i];
      const std::string wanted = described_type(r.name);
      if (wanted.empty() || wanted == r.data_type) {
        ++i;
        continue;
      }
      r.close();
      if (sample_type_for(wanted) && open_live_reader(r, wanted)) {
        ++i;
        continue;
      }
      if (!sample_type_for(wanted)) set_status(r.name, "unknown data type '" + wanted + "'");
      add_pending(r.name);
      live_index_.erase(r.name);
      live_.erase(live_.begin() + std::ptrdiff_t(i));
      for (std::size_t k = 0; k < live_.size(); ++k) live_index_[live_[k].name] = k;
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
      const std::string name = *it;
      const std::string data_type = described_type(name);
      if (data_type.empty()) {
        set_status(name, descriptors_.count(name) ? "its channel descriptor names no data type"
                                                  : "waiting for its channel descriptor");
        ++it;
        continue;
      }
      if (!sample_type_for(data_type)) {
        set_status(name, "unknown data type '" + data_type + "'");
        ++it;
        continue;
      }
      if (live_.size() >= s_.live_limit) {
        set_status(name, "not read live: " + std::to_string(s_.live_limit) + " topics are read live already");
        ++it;
        continue;
      }
      if (failed_types_.count(name) && failed_types_[name] == data_type) {
        ++it;  // the same type failed before; a new descriptor type tries again
        continue;
      }
      LiveReader r;
      r.name = name;
      if (!open_live_reader(r, data_type)) {
        failed_types_[name] = data_type;
        ++it;
        continue;
      }
      failed_types_.erase(name);
      live_index_[name] = live_.size();
      live_.push_back(std::move(r));
      it = pending_.erase(it);
    }
  }

  // Data topics without a live reader (no descriptor yet, or one that names
  // no type of the registry) still count into the throughput: a reader of
  // the type their writers announce counts what arrives and is never taken
  // from (it keeps one sample).
  void update_counting_readers() {
    for (const std::string& name : known_topics_) {
      if (!is_data_topic(name) || live_index_.count(name) || counters_.count(name) || uncountable_.count(name))
        continue;
      if (counters_.size() >= s_.live_limit) return;
      const RecordType* type = nullptr;
      for (const auto& [key, e] : publications_)
        if (e.topic_name == name && (type = record_type_named(e.type_name))) break;
      if (!type) continue;
      LiveReader r;
      r.name = name;
      try {
        r.topic = Topic::create(*participant_, name, *type, &FAST_QOS);
        r.reader = DataReader::create(r.topic, nullptr, 1, arrivals_of(name));
        counters_[name] = std::move(r);
      } catch (const std::exception& e) {
        r.close();
        uncountable_.insert(name);
        s_.report("Could not count the samples of " + name + ": " + e.what());
      }
    }
  }

  // A topic's count of arrived samples, kept across the readers it gets.
  std::shared_ptr<std::atomic<std::uint64_t>> arrivals_of(const std::string& topic) {
    auto& counter = arrivals_[topic];
    if (!counter) counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    return counter;
  }

  std::uint64_t arrivals_total() const {
    std::uint64_t total = retired_arrivals_;
    for (const auto& [name, counter] : arrivals_) total += counter->load(std::memory_order_relaxed);
    return total;
  }

  // The live samples handed on; what arrives is counted by the readers
  // themselves, so a sample a newer one replaced in the reader still counts.
  void read_live_values() {
    for (LiveReader& r : live_) {
      guarded(("Reading " + r.name + " failed").c_str(), [&] {
        for (TakenSample& t : r.reader->take(LIVE_TAKE)) {
          if (!t.info.valid_data) continue;
          const int code = int(t.sample.get_int(*r.quality_field));
          const std::string_view quality = quality_name(code);
          if (quality.empty())
            throw std::runtime_error("a sample carries the unknown quality code " + std::to_string(code));
          s_.samples.put(LiveSample{r.name, value_of(t.sample, *r.value_field), t.sample.get_int(*r.stamp_field),
                                    std::string(quality)});
        }
      });
    }
  }

  Snapshot snapshot() const {
    std::map<std::string, int> pub_counts, sub_counts;
    std::map<std::string, std::set<std::string>> pub_topics, sub_topics;
    auto count = [](const std::map<std::string, Endpoint>& endpoints, std::map<std::string, int>& counts,
                    std::map<std::string, std::set<std::string>>& lists) {
      for (const auto& [key, e] : endpoints) {
        if (e.topic_name.empty()) continue;
        ++counts[e.topic_name];
        if (!e.participant_key.empty() && is_data_topic(e.topic_name)) lists[e.participant_key].insert(e.topic_name);
      }
    };
    count(publications_, pub_counts, pub_topics);
    count(subscriptions_, sub_counts, sub_topics);

    Snapshot snap;
    snap["participants"] = nlohmann::ordered_json::object();
    for (const std::string& key : participant_order_) {
      nlohmann::ordered_json entry;
      entry["key"] = key;
      entry["qos"] = participants_.at(key);
      auto list = [&](const std::map<std::string, std::set<std::string>>& lists) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        if (auto it = lists.find(key); it != lists.end())
          for (const std::string& t : it->second) out.push_back(t);
        return out;
      };
      entry["pub_topics"] = list(pub_topics);
      entry["sub_topics"] = list(sub_topics);
      if (key == own_key_) entry["self"] = true;
      snap["participants"][key] = std::move(entry);
    }
    snap["topics"] = nlohmann::ordered_json::object();
    for (const std::string& name : known_topics_) {
      if (!is_data_topic(name)) continue;
      nlohmann::ordered_json entry;
      entry["topic_name"] = name;
      entry["publishers"] = pub_counts.count(name) ? pub_counts.at(name) : 0;
      entry["subscribers"] = sub_counts.count(name) ? sub_counts.at(name) : 0;
      if (auto d = descriptors_.find(name); d != descriptors_.end()) entry["descriptor"] = d->second;
      if (auto st = status_.find(name); st != status_.end()) entry["live_status"] = st->second;
      if (auto a = arrivals_.find(name); a != arrivals_.end())
        entry["samples_received"] = a->second->load(std::memory_order_relaxed);
      snap["topics"][name] = std::move(entry);
    }
    snap["throughput"] = throughput_;
    snap["participant_count"] = participant_order_.size();
    snap["dropped_samples"] = dropped_reported_;
    return snap;
  }

  Pelvanor::State& s_;
  std::optional<Participant> participant_;
  std::shared_ptr<BuiltinReader> participants_reader_, publications_reader_, subscriptions_reader_;
  std::map<std::string, std::string> participants_;  // key -> qos text
  std::vector<std::string> participant_order_;
  std::map<std::string, Endpoint> publications_, subscriptions_;
  std::set<std::string> known_topics_;
  std::vector<std::shared_ptr<DataReader>> meta_readers_;
  std::set<std::string> meta_names_;
  std::vector<std::string> pending_;
  std::map<std::string, std::string> failed_types_;
  std::vector<LiveReader> live_;
  std::map<std::string, std::size_t> live_index_;
  std::map<std::string, LiveReader> counters_;  // topics counted without a live reader
  std::set<std::string> uncountable_;
  std::map<std::string, nlohmann::ordered_json> descriptors_;
  struct DescriptorOf {
    std::uint64_t order = 0;  // when it was read
    nlohmann::ordered_json record;
  };
  // Topic id -> descriptor writer (its instance handle) -> its newest one.
  std::map<std::string, std::map<std::uint64_t, DescriptorOf>> descriptor_writers_;
  std::uint64_t descriptor_order_ = 0;
  std::map<std::string, std::string> status_;
  std::map<std::string, std::shared_ptr<std::atomic<std::uint64_t>>> arrivals_;
  std::uint64_t arrived_at_last_throughput_ = 0;
  std::uint64_t retired_arrivals_ = 0;  // of the topics forgotten
  std::string own_key_;
  // Known topics that no other participant uses, since when.
  std::map<std::string, Clock::time_point> unused_since_;
  std::uint64_t dropped_reported_ = 0;
  Clock::time_point last_throughput_;
  double throughput_ = 0.0;
  bool changed_ = false;
};

}  // namespace

Pelvanor::Pelvanor(int domain_id, int refresh_rate_hz, ErrorSink on_error, std::size_t sample_queue_limit,
                   std::size_t live_reader_limit)
    : domain_id_(domain_id),
      refresh_rate_hz_(clamp_rate(refresh_rate_hz)),
      state_(std::make_shared<State>(sample_queue_limit)) {
  state_->domain_id = domain_id;
  state_->rate = refresh_rate_hz_;
  state_->on_error = std::move(on_error);
  state_->live_limit = live_reader_limit;
}

Pelvanor::~Pelvanor() {
  stop();
  if (!started_) return;
  if (wait_stopped(std::chrono::milliseconds(2000)))
    thread_.join();
  else
    thread_.detach();  // it holds its own state and ends after its pass
}

int Pelvanor::clamp_rate(int refresh_rate_hz) { return std::max(1, std::min(30, refresh_rate_hz)); }

void Pelvanor::start() {
  if (started_) return;
  started_ = true;
  std::shared_ptr<State> state = state_;
  thread_ = std::thread([state] {
    Discovery(*state).run();
    std::lock_guard lock(state->mutex);
    state->finished = true;
    state->wake.notify_all();
  });
}

void Pelvanor::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stop_requested = true;
  state_->wake.notify_all();
}

bool Pelvanor::wait_stopped(std::chrono::milliseconds limit) {
  if (!started_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->wake.wait_for(lock, limit, [this] { return state_->finished; });
}

std::optional<std::string> Pelvanor::setup_error() const {
  std::lock_guard lock(state_->mutex);
  return state_->setup_error;
}

bool Pelvanor::is_running() const {
  if (!started_) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->finished;
}

BoundedQueue<Snapshot>& Pelvanor::discovery_queue() { return state_->snapshots; }
BoundedQueue<LiveSample>& Pelvanor::data_queue() { return state_->samples; }

std::string guid_uuid_text(const std::array<std::uint8_t, 16>& guid) {
  const std::string hex = guid_text(guid);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace quorvel::dds
