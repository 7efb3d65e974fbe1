#pragma once
// Topics, writers, readers, read conditions and wait sets made on a
// Participant. Each holds its participant (and a reader or writer its topic),
// so the participant lives while any of them does; each deletes its own DDS
// entity when it goes, and every operation after the participant was closed
// throws ClosedError. The objects are safe to use from several threads.
//
// Blocking calls (a write under a reliable profile, wait-set waits, takes
// with a time-out) hold no lock of ours, so a close from another thread is
// never held up by them: they return with ClosedError or DdsError.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bus_types.h"
#include "participant.h"
#include "qos.h"
#include "sample.h"

namespace quorvel::dds {

// What the library tells about one taken sample.
struct SampleInfo {
  bool valid_data = false;          // false: only the key fields are set (an instance's state changed)
  std::uint32_t instance_state = 0; // DDS_ALIVE_INSTANCE_STATE, ..._NOT_ALIVE_DISPOSED_..., ..._NO_WRITERS_...
  std::uint64_t publication_handle = 0;  // the writer that sent it
  std::int64_t source_timestamp = 0;     // ns since the epoch, as the writer stamped it
};

struct TakenSample {
  Sample sample;
  SampleInfo info;
};

// Read-condition and wait masks (the DDS standard's state bits).
inline constexpr std::uint32_t SAMPLE_STATE_READ = DDS_READ_SAMPLE_STATE;
inline constexpr std::uint32_t SAMPLE_STATE_NOT_READ = DDS_NOT_READ_SAMPLE_STATE;
inline constexpr std::uint32_t SAMPLE_STATE_ANY = DDS_ANY_SAMPLE_STATE;
inline constexpr std::uint32_t VIEW_STATE_NEW = DDS_NEW_VIEW_STATE;
inline constexpr std::uint32_t VIEW_STATE_NOT_NEW = DDS_NOT_NEW_VIEW_STATE;
inline constexpr std::uint32_t VIEW_STATE_ANY = DDS_ANY_VIEW_STATE;
inline constexpr std::uint32_t INSTANCE_STATE_ALIVE = DDS_ALIVE_INSTANCE_STATE;
inline constexpr std::uint32_t INSTANCE_STATE_NOT_ALIVE_DISPOSED = DDS_NOT_ALIVE_DISPOSED_INSTANCE_STATE;
inline constexpr std::uint32_t INSTANCE_STATE_NOT_ALIVE_NO_WRITERS = DDS_NOT_ALIVE_NO_WRITERS_INSTANCE_STATE;
inline constexpr std::uint32_t INSTANCE_STATE_ANY = DDS_ANY_INSTANCE_STATE;

// The library lends a reader's samples from a buffer it keeps and reuses;
// when it reuses one bigger than the current take, it fills as many sample
// pointers as that buffer holds. The guard serialises a reader's takes and
// sizes the pointer array to the largest take so far.
class LoanGuard {
 public:
  std::mutex mutex;
  std::size_t largest = 0;
};

// The samples the library lends for one take (or read) of at most
// `max_samples`; given back when this goes. Throws DdsError on failure.
class LentSamples {
 public:
  LentSamples(dds_entity_t reader, LoanGuard& guard, std::size_t max_samples, bool take);
  ~LentSamples();
  LentSamples(const LentSamples&) = delete;
  LentSamples& operator=(const LentSamples&) = delete;

  int count() const { return count_; }
  const void* data(int i) const { return buffers_[std::size_t(i)]; }
  const dds_sample_info_t& info(int i) const { return infos_[std::size_t(i)]; }

 private:
  std::lock_guard<std::mutex> lock_;
  dds_entity_t reader_;
  std::vector<void*> buffers_;
  std::vector<dds_sample_info_t> infos_;
  int count_ = 0;
};

// One DDS entity of ours: deleted when the object goes, unless its
// participant was closed first (which deleted it already).
class EntityBase {
 public:
  EntityBase(const EntityBase&) = delete;
  EntityBase& operator=(const EntityBase&) = delete;
  virtual ~EntityBase();

  const Participant& participant() const { return participant_; }
  // The entity; throws ClosedError once the participant is closed.
  dds_entity_t handle() const;
  // Deletes the entity now; later uses throw DdsError. A second call does nothing.
  void close();
  bool is_closed() const;

 protected:
  explicit EntityBase(Participant participant) : participant_(std::move(participant)) {}
  void adopt(dds_entity_t entity) { entity_ = entity; }
  // The entity, for callers that already hold the participant.
  dds_entity_t entity_held() const;

 private:
  Participant participant_;
  mutable std::mutex mutex_;
  dds_entity_t entity_ = 0;
  bool closed_ = false;
};

class Topic : public EntityBase {
 public:
  // A topic `name` of record type `type` with `qos` (none: the library's
  // defaults). Throws DdsError when the library refuses, for instance a name
  // already used here with another record type.
  static std::shared_ptr<Topic> create(Participant participant, const std::string& name, const RecordType& type,
                                       const QosProfile* qos = nullptr);
  const std::string& name() const { return name_; }
  const RecordType& type() const { return *type_; }
  const QosProfile* qos() const { return qos_; }

 private:
  Topic(Participant participant, std::string name, const RecordType& type, const QosProfile* qos)
      : EntityBase(std::move(participant)), name_(std::move(name)), type_(&type), qos_(qos) {}
  std::string name_;
  const RecordType* type_;
  const QosProfile* qos_;
};

class DataWriter : public EntityBase {
 public:
  // A writer on `topic`, made directly on the topic's participant; no `qos`:
  // the topic's. `keep_last` keeps only that many newest samples of each
  // instance whatever the profile's history: such a writer never waits for
  // a reader that does not keep up (a reader that falls that far behind
  // misses the oldest), where a keep-all one waits for every matched reader.
  static std::shared_ptr<DataWriter> create(std::shared_ptr<Topic> topic, const QosProfile* qos = nullptr,
                                            std::optional<std::int32_t> keep_last = std::nullopt);
  const std::shared_ptr<Topic>& topic() const { return topic_; }
  // Publishes one record of the topic's type; throws std::invalid_argument
  // for a record of another type, DdsError when the library refuses. A
  // reliable write that found no room within the profile's blocking time
  // says so: the limit, and the readers matched (one of them did not take
  // what it was sent).
  void write(const SampleView& sample);
  // Readers matched now.
  std::uint32_t matched_readers() const;

 private:
  DataWriter(std::shared_ptr<Topic> topic);
  std::shared_ptr<Topic> topic_;
  const QosProfile* profile_ = nullptr;  // its own, else its topic's
};

// Bounds on what a reader keeps (DDS resource limits): a keep-all reader
// with them makes its writers wait, rather than growing, while it is full.
struct ReaderLimits {
  std::int32_t max_samples;
  std::int32_t max_instances;
};

class DataReader : public EntityBase {
 public:
  // A reader on `topic`, made directly on the topic's participant; no `qos`:
  // the topic's. `keep_last` keeps only that many newest samples of each
  // instance whatever the profile's history (a reader of "the latest value").
  // `arrivals`, when given, counts every sample that reaches the reader, also
  // those a newer one replaced before anybody took them (the library's
  // delivery threads add to it). `limits` bound what the reader keeps.
  static std::shared_ptr<DataReader> create(std::shared_ptr<Topic> topic, const QosProfile* qos = nullptr,
                                            std::optional<std::int32_t> keep_last = std::nullopt,
                                            std::shared_ptr<std::atomic<std::uint64_t>> arrivals = nullptr,
                                            std::optional<ReaderLimits> limits = std::nullopt);
  const std::shared_ptr<Topic>& topic() const { return topic_; }
  const RecordType& type() const { return topic_->type(); }

  // Takes up to `max_samples` samples waiting in the reader, oldest first,
  // without waiting (0 takes nothing). With `timeout_ns` and nothing waiting,
  // first waits up to that long for a sample to arrive.
  std::vector<TakenSample> take(std::size_t max_samples, std::optional<std::int64_t> timeout_ns = std::nullopt);
  // Like take, but leaves the samples in the reader (marked read).
  std::vector<TakenSample> read(std::size_t max_samples);
  std::uint32_t matched_writers() const;
  // The instance handles of the writers matched now (as the samples' info
  // names them in publication_handle).
  std::vector<std::uint64_t> matched_publications() const;
  ~DataReader() override;

 private:
  DataReader(std::shared_ptr<Topic> topic);
  std::vector<TakenSample> collect(std::size_t max_samples, bool take);
  // Waits up to timeout_ns for unread data; false on time-out.
  bool wait_for_data(std::int64_t timeout_ns);

  std::shared_ptr<Topic> topic_;
  std::shared_ptr<std::atomic<std::uint64_t>> arrivals_;
  LoanGuard loans_;
  std::mutex wait_mutex_;
  dds_entity_t wait_set_ = 0;   // made on first timed take
  dds_entity_t wait_condition_ = 0;
};

class ReadCondition : public EntityBase {
 public:
  // Triggered while `reader` holds a sample matching `mask` (sample, view
  // and instance state bits or-ed together).
  static std::shared_ptr<ReadCondition> create(std::shared_ptr<DataReader> reader, std::uint32_t mask);
  const std::shared_ptr<DataReader>& reader() const { return reader_; }
  std::uint32_t mask() const { return mask_; }
  bool is_triggered() const;

 private:
  ReadCondition(std::shared_ptr<DataReader> reader, std::uint32_t mask);
  std::shared_ptr<DataReader> reader_;
  std::uint32_t mask_;
};

class WaitSet : public EntityBase {
 public:
  static std::shared_ptr<WaitSet> create(Participant participant);
  // Attaching and detaching are allowed while another thread waits.
  // Attaching a condition twice, or detaching one that is not attached,
  // throws DdsError.
  void attach(const std::shared_ptr<ReadCondition>& condition);
  void detach(const std::shared_ptr<ReadCondition>& condition);
  // Blocks up to timeout_ns until an attached condition triggers; the
  // triggered conditions, empty on time-out.
  std::vector<std::shared_ptr<ReadCondition>> wait(std::int64_t timeout_ns);
  std::vector<std::shared_ptr<ReadCondition>> conditions() const;

 private:
  explicit WaitSet(Participant participant) : EntityBase(std::move(participant)) {}
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<ReadCondition>> attached_;
};

}  // namespace quorvel::dds
