/*
 * Wraps the DDS library's topics, writers, readers, read conditions and wait sets in objects that
 * own their handles. Each create function makes the C++ object first, then creates the library
 * entity under the participant's hold and hands it over with adopt. Where both are needed, the
 * hold is taken before the entity's own mutex, and new code has to keep that order to avoid a
 * deadlock. Calls that may block, such as a reliable write or a wait, run without the hold, so
 * another thread can close the participant meanwhile; they check for that afterwards and throw
 * ClosedError. Samples are read through buffers lent by the library and copied before the loan
 * ends.
 */
#include "entities.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "builtin_topics.h"
#include "errors.h"

namespace quorvel::dds {

namespace {

// A QoS object of a profile for the duration of one call.
struct ScopedQos {
  // Without a profile the pointer stays null, which the library's create calls take as default
  // QoS.
  explicit ScopedQos(const QosProfile* profile) : qos(profile ? make_dds_qos(*profile) : nullptr) {}
  ~ScopedQos() {
    if (qos) dds_delete_qos(qos);
  }
  // A copy would delete the same QoS object twice.
  ScopedQos(const ScopedQos&) = delete;
  ScopedQos& operator=(const ScopedQos&) = delete;
  dds_qos_t* qos;
};

// A negative timeout means not waiting at all, not waiting for ever: -1 becomes 0.
dds_duration_t to_duration(std::int64_t ns) { return ns < 0 ? 0 : dds_duration_t(ns); }

// A reader or writer made directly on the topic's participant.
using EndpointFactory = dds_entity_t (*)(dds_entity_t, dds_entity_t, const dds_qos_t*, const dds_listener_t*);
// Shared by readers and writers, which differ only in the library function passed as the factory.
// It returns a handle that the caller must adopt, or throws.
dds_entity_t create_endpoint(const Topic& topic, const QosProfile* qos, EndpointFactory factory, const char* what,
                             std::optional<std::int32_t> keep_last = std::nullopt,
                             const dds_listener_t* listener = nullptr,
                             std::optional<ReaderLimits> limits = std::nullopt) {
  // handle() takes the participant's hold itself, so it is called before the hold is taken here;
  // further down handle_held() is used instead.
  const dds_entity_t topic_entity = topic.handle();
  auto hold = topic.participant().core()->hold();
  // An explicit profile wins. Without one, the topic's profile is needed only as the base for
  // keep_last or limits; with neither of those the library gets a null QoS.
  ScopedQos q(qos ? qos : keep_last || limits ? topic.qos() : nullptr);
  // The topic may have no profile either, and the setters below need an object to write to.
  if ((keep_last || limits) && !q.qos) q.qos = dds_create_qos();
  if (keep_last) {
    dds_qset_history(q.qos, DDS_HISTORY_KEEP_LAST, *keep_last);
    // What a transient-local writer keeps for late readers follows its own
    // history, or it would keep everything it ever wrote.
    dds_durability_kind_t durability;
    if (dds_qget_durability(q.qos, &durability) && durability == DDS_DURABILITY_TRANSIENT_LOCAL)
      dds_qset_durability_service(q.qos, 0, DDS_HISTORY_KEEP_LAST, *keep_last, DDS_LENGTH_UNLIMITED,
                                  DDS_LENGTH_UNLIMITED, DDS_LENGTH_UNLIMITED);
  }
  // The last argument is the limit per instance. Giving it max_samples lets a single instance use
  // the whole allowance.
  if (limits)
    dds_qset_resource_limits(q.qos, limits->max_samples, limits->max_instances, limits->max_samples);
  return check_retcode(factory(topic.participant().core()->handle_held(), topic_entity, q.qos, listener),
                       ("Could not create a DDS " + std::string(what) + " on " + topic.name()).c_str());
}

// Runs as a listener callback, so it does no more than count. Relaxed order is enough for the
// count itself, but seeing a new count does not order any other memory.
void count_arrival(dds_entity_t, void* counter) {
  static_cast<std::atomic<std::uint64_t>*>(counter)->fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Holds the guard's mutex for its whole life, so loans made with the same guard follow one
// another. If the library call fails, the constructor throws before count_ is set and the mutex is
// released.
LentSamples::LentSamples(dds_entity_t reader, LoanGuard& guard, std::size_t max_samples, bool take)
    : lock_(guard.mutex), reader_(reader) {
  // The cap of 1048576 bounds the arrays when a caller asks for "everything" with a huge number,
  // and keeps the cast to 32 bits exact.
  const std::size_t n = std::min<std::size_t>(max_samples, 1u << 20);
  // The arrays are as long as the largest request made with this guard, while the call still asks
  // for n: after a request for 100, one for 10 uses arrays of 100 and takes at most 10.
  guard.largest = std::max(guard.largest, n);
  buffers_.assign(guard.largest, nullptr);
  infos_.resize(guard.largest);
  const dds_return_t rc = take ? dds_take(reader, buffers_.data(), infos_.data(), n, uint32_t(n))
                               : dds_read(reader, buffers_.data(), infos_.data(), n, uint32_t(n));
  check_retcode(rc, take ? "Could not take from a DDS reader" : "Could not read from a DDS reader");
  count_ = rc;
}

// The loan goes back while lock_ is still held, because members are destroyed after this body.
// Pointers obtained from data() are invalid from here on.
LentSamples::~LentSamples() {
  if (count_ > 0) dds_return_loan(reader_, buffers_.data(), count_);
}

// ---- EntityBase ---------------------------------------------------------------------------

EntityBase::~EntityBase() {
  auto hold = participant_.core()->try_hold();
  if (!hold.owns_lock()) return;  // the participant's close deleted it
  std::lock_guard lock(mutex_);
  // A handle that is not positive means creation failed before adopt, so there is nothing to
  // delete.
  if (!closed_ && entity_ > 0) dds_delete(entity_);
}

// The handle is returned after both locks are released, so it can be closed by another thread
// before the caller uses it; the library then answers with an error code.
dds_entity_t EntityBase::handle() const {
  auto hold = participant_.core()->hold();
  std::lock_guard lock(mutex_);
  if (closed_) throw DdsError("This DDS entity is closed");
  return entity_;
}

// May be called repeatedly. When the participant is already closed, the hold is not obtained and
// the object is only marked closed, since its entity went with the participant.
void EntityBase::close() {
  auto hold = participant_.core()->try_hold();
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  if (hold.owns_lock() && entity_ > 0) dds_delete(entity_);
}

// For callers that already have the participant's hold; it takes only the entity's mutex.
dds_entity_t EntityBase::entity_held() const {
  std::lock_guard lock(mutex_);
  if (closed_) throw DdsError("This DDS entity is closed");
  return entity_;
}

// A closed participant counts as closing all its entities, even those whose own flag was never
// set.
bool EntityBase::is_closed() const {
  if (participant_.is_closed()) return true;
  std::lock_guard lock(mutex_);
  return closed_;
}

// ---- Topic ----------------------------------------------------------------------------------

std::shared_ptr<Topic> Topic::create(Participant participant, const std::string& name, const RecordType& type,
                                     const QosProfile* qos) {
  // Made before the library's topic, so if that creation throws, the destructor runs on an object
  // without an entity.
  std::shared_ptr<Topic> topic(new Topic(participant, name, type, qos));
  auto hold = participant.core()->hold();
  ScopedQos q(qos);
  topic->adopt(check_retcode(dds_create_topic(participant.core()->handle_held(), type.descriptor, name.c_str(), q.qos,
                                              nullptr),
                             ("Could not create DDS topic " + name).c_str()));
  return topic;
}

// ---- DataWriter -----------------------------------------------------------------------------

DataWriter::DataWriter(std::shared_ptr<Topic> topic) : EntityBase(topic->participant()), topic_(std::move(topic)) {}

std::shared_ptr<DataWriter> DataWriter::create(std::shared_ptr<Topic> topic, const QosProfile* qos,
                                               std::optional<std::int32_t> keep_last) {
  if (keep_last && *keep_last < 1) throw std::invalid_argument("keep_last must be at least 1");
  std::shared_ptr<DataWriter> writer(new DataWriter(topic));
  // Kept as a pointer and read again when a write times out, so the profile must live as long as
  // the writer is used.
  writer->profile_ = qos ? qos : topic->qos();
  writer->adopt(create_endpoint(*topic, qos, dds_create_writer, "writer", keep_last));
  return writer;
}

namespace {

// Why a reliable write found no room: the limit it ran into and the readers
// it waited for, by their participants.
std::string no_room_text(dds_entity_t writer, const QosProfile* profile) {
  // Built only after a write has failed. The readers are asked for at that moment, so the list can
  // differ from those that held the write up.
  std::string text = "Timeout: the writer keeps what it wrote until every matched reader has it, and one of them "
                     "took nothing";
  // Whole milliseconds, rounded down: 100000000 ns reads as "100 ms".
  if (profile && profile->reliability == Reliability::Reliable)
    text += " for " + std::to_string(profile->max_blocking_ns / 1000000) + " ms (the " + profile->name +
            " profile's blocking time)";
  dds_instance_handle_t handles[64];
  const dds_return_t n = dds_get_matched_subscriptions(writer, handles, 64);
  // Without the matches the message is still useful, so this failure is not reported and does not
  // hide the timeout.
  if (n < 0) return text;
  text += "; " + std::to_string(n) + (n == 1 ? " reader is" : " readers are") + " matched";
  std::vector<std::string> participants;
  // n counts all matched readers and can exceed the array, so the text gives the full number but
  // names the participants of at most 64.
  for (dds_return_t i = 0; i < std::min<dds_return_t>(n, 64); ++i) {
    dds_builtintopic_endpoint_t* reader = dds_get_matched_subscription_data(writer, handles[i]);
    // A reader may have left since the handles were listed.
    if (!reader) continue;
    Guid guid{};
    std::memcpy(guid.data(), reader->participant_key.v, guid.size());
    participants.push_back(guid_text(guid));
    dds_builtintopic_free_endpoint(reader);
  }
  if (!participants.empty()) {
    text += ", of the participants ";
    for (size_t i = 0; i < participants.size(); ++i) text += (i ? ", " : "") + participants[i];
  }
  return text;
}

}  // namespace

void DataWriter::write(const SampleView& sample) {
  // Types are compared by address, so the sample must refer to the same RecordType object as the
  // topic; an equal copy is refused. This matters because dds_write gets an untyped pointer and
  // reads it by the topic's layout.
  if (&sample.type() != &topic_->type())
    throw std::invalid_argument(std::string("A ") + sample.type().name + " cannot be written on topic " +
                                topic_->name() + " of " + topic_->type().name);
  const dds_entity_t writer = handle();
  // No lock is held here: a reliable write may block until readers make room.
  const dds_return_t rc = dds_write(writer, sample.data());
  if (rc < 0) {
    // Tested first, because a close during a blocked write also makes it fail, and the caller
    // should learn of the close rather than of the resulting code.
    if (participant().is_closed()) throw ClosedError();
    if (rc == DDS_RETCODE_TIMEOUT)
      throw DdsError("Could not write to " + topic_->name() + ": " + no_room_text(writer, profile_), rc);
    check_retcode(rc, ("Could not write to " + topic_->name()).c_str());
  }
}

std::uint32_t DataWriter::matched_readers() const {
  dds_publication_matched_status_t status;
  check_retcode(dds_get_publication_matched_status(handle(), &status), "Could not read the writer's matches");
  return status.current_count;
}

// ---- DataReader -----------------------------------------------------------------------------

DataReader::DataReader(std::shared_ptr<Topic> topic) : EntityBase(topic->participant()), topic_(std::move(topic)) {}

std::shared_ptr<DataReader> DataReader::create(std::shared_ptr<Topic> topic, const QosProfile* qos,
                                               std::optional<std::int32_t> keep_last,
                                               std::shared_ptr<std::atomic<std::uint64_t>> arrivals,
                                               std::optional<ReaderLimits> limits) {
  if (keep_last && *keep_last < 1) throw std::invalid_argument("keep_last must be at least 1");
  std::shared_ptr<DataReader> reader(new DataReader(topic));
  dds_listener_t* listener = nullptr;
  if (arrivals) {
    // The listener holds a bare pointer to the counter, so the reader shares ownership of it
    // before the entity exists and callbacks can begin.
    reader->arrivals_ = arrivals;
    listener = dds_create_listener(arrivals.get());
    // Called for every sample the reader stores, taken or not.
    dds_lset_data_available_arg(listener, count_arrival, arrivals.get(), true);
  }
  try {
    reader->adopt(create_endpoint(*topic, qos, dds_create_reader, "reader", keep_last, listener, limits));
  } catch (...) {
    if (listener) dds_delete_listener(listener);
    throw;
  }
  if (listener) dds_delete_listener(listener);  // the reader keeps a copy
  return reader;
}

// Shared by take, which removes the samples from the reader, and read, which leaves them there
// marked as read. It does not wait; an empty result means there was nothing to fetch.
std::vector<TakenSample> DataReader::collect(std::size_t max_samples, bool take) {
  std::vector<TakenSample> out;
  if (max_samples == 0) return out;
  const dds_entity_t reader = handle();
  // The library lends its own buffers; they are copied out under the hold,
  // so a close from another thread cannot free them under us.
  auto hold = participant().core()->hold();
  // Declared after the hold, so it is destroyed first and the loan is returned while the hold
  // still lasts.
  LentSamples lent(reader, loans_, max_samples, take);
  out.reserve(std::size_t(lent.count()));
  for (int i = 0; i < lent.count(); ++i) {
    const dds_sample_info_t& in = lent.info(i);
    SampleInfo info;
    // When this is false, the sample only reports a change of its instance, such as a disposal,
    // and just the key fields of its data are meaningful.
    info.valid_data = in.valid_data;
    info.instance_state = in.instance_state;
    info.publication_handle = in.publication_handle;
    info.source_timestamp = in.source_timestamp;
    // SampleView points into the lent buffer; wrapping it in Sample makes the copy that outlives
    // the loan.
    out.push_back(TakenSample{Sample(SampleView(type(), lent.data(i))), info});
  }
  return out;
}

// The wait set is a child of the participant, not of the reader, so deleting the reader would
// leave it behind. The read condition belongs to the reader and goes with it.
DataReader::~DataReader() {
  {
    auto hold = participant().core()->try_hold();
    if (hold.owns_lock() && wait_set_ > 0) dds_delete(wait_set_);
  }
  // The entity goes while the counter its listener adds to still exists.
  if (arrivals_) close();
}

// Returns true when unread samples are there and false on a timeout. The mutex lets one thread
// wait at a time, so a second caller may spend longer here than its own timeout.
bool DataReader::wait_for_data(std::int64_t timeout_ns) {
  std::lock_guard lock(wait_mutex_);
  {
    auto hold = participant().core()->hold();
    // The condition and wait set are made on the first wait and used again afterwards; readers
    // that never wait do without them.
    if (wait_set_ == 0) {
      const dds_entity_t reader = entity_held();
      // Only samples not yet read trigger it: one that read() has returned and left in the reader
      // does not end a wait.
      wait_condition_ = check_retcode(
          dds_create_readcondition(reader, DDS_NOT_READ_SAMPLE_STATE | DDS_ANY_VIEW_STATE | DDS_ANY_INSTANCE_STATE),
          "Could not create a read condition");
      wait_set_ = check_retcode(dds_create_waitset(participant().core()->handle_held()), "Could not create a wait set");
      check_retcode(dds_waitset_attach(wait_set_, wait_condition_, 0), "Could not attach a read condition");
    }
  }
  // The hold was released with the block above, so another thread can close the participant during
  // the wait.
  const dds_return_t rc = dds_waitset_wait(wait_set_, nullptr, 0, to_duration(timeout_ns));
  // A close from another thread deletes the wait set and so ends the wait.
  if (participant().is_closed()) throw ClosedError();
  check_retcode(rc, "Could not wait for DDS data");
  return rc > 0;
}

std::vector<TakenSample> DataReader::take(std::size_t max_samples, std::optional<std::int64_t> timeout_ns) {
  std::vector<TakenSample> out = collect(max_samples, true);
  // Waits at most once, and only if the first attempt found nothing. The result can still be empty
  // after a successful wait, when another thread took the samples first.
  if (out.empty() && timeout_ns && max_samples > 0 && wait_for_data(*timeout_ns)) out = collect(max_samples, true);
  return out;
}

std::vector<TakenSample> DataReader::read(std::size_t max_samples) { return collect(max_samples, false); }

std::uint32_t DataReader::matched_writers() const {
  dds_subscription_matched_status_t status;
  check_retcode(dds_get_subscription_matched_status(handle(), &status), "Could not read the reader's matches");
  return status.current_count;
}

std::vector<std::uint64_t> DataReader::matched_publications() const {
  // Asked again with room for all while more came meanwhile.
  std::vector<dds_instance_handle_t> handles(16);
  // With 20 matches the first round has room for 16, grows to 20 and asks again; if 18 are left by
  // then, those 18 are returned.
  for (;;) {
    const dds_return_t n = check_retcode(dds_get_matched_publications(handle(), handles.data(), handles.size()),
                                         "Could not read the reader's matches");
    if (std::size_t(n) <= handles.size()) return {handles.begin(), handles.begin() + n};
    handles.resize(std::size_t(n));
  }
}

// ---- ReadCondition ------------------------------------------------------------------------

ReadCondition::ReadCondition(std::shared_ptr<DataReader> reader, std::uint32_t mask)
    : EntityBase(reader->participant()), reader_(std::move(reader)), mask_(mask) {}

// The condition shares ownership of its reader, so the reader object cannot be destroyed while the
// condition exists, though it can still be closed.
std::shared_ptr<ReadCondition> ReadCondition::create(std::shared_ptr<DataReader> reader, std::uint32_t mask) {
  const dds_entity_t reader_entity = reader->handle();
  std::shared_ptr<ReadCondition> condition(new ReadCondition(reader, mask));
  auto hold = condition->participant().core()->hold();
  condition->adopt(check_retcode(dds_create_readcondition(reader_entity, mask), "Could not create a read condition"));
  return condition;
}

bool ReadCondition::is_triggered() const {
  return check_retcode(dds_triggered(handle()), "Could not read a condition") > 0;
}

// ---- WaitSet ----------------------------------------------------------------------------------

std::shared_ptr<WaitSet> WaitSet::create(Participant participant) {
  std::shared_ptr<WaitSet> ws(new WaitSet(participant));
  auto hold = participant.core()->hold();
  ws->adopt(check_retcode(dds_create_waitset(participant.core()->handle_held()), "Could not create a wait set"));
  return ws;
}

void WaitSet::attach(const std::shared_ptr<ReadCondition>& condition) {
  std::lock_guard lock(mutex_);
  const dds_entity_t c = condition->handle();
  // The condition's own handle is attached as its tag, and wait uses that tag to find the object
  // again. The condition is listed only after the library accepted it.
  check_retcode(dds_waitset_attach(handle(), c, dds_attach_t(c)), "Could not attach a condition to the wait set");
  attached_.push_back(condition);
}

void WaitSet::detach(const std::shared_ptr<ReadCondition>& condition) {
  std::lock_guard lock(mutex_);
  auto it = std::find(attached_.begin(), attached_.end(), condition);
  if (it == attached_.end()) throw DdsError("The condition is not attached to this wait set");
  attached_.erase(it);
  // A closed condition no longer has a usable handle, and calling handle() on it would throw, so
  // it is only dropped from the list.
  if (!condition->is_closed())
    check_retcode(dds_waitset_detach(handle(), condition->handle()), "Could not detach a condition");
}

std::vector<std::shared_ptr<ReadCondition>> WaitSet::conditions() const {
  std::lock_guard lock(mutex_);
  return attached_;
}

std::vector<std::shared_ptr<ReadCondition>> WaitSet::wait(std::int64_t timeout_ns) {
  const dds_entity_t ws = handle();
  // Gives the size of the result array and shares ownership of the conditions, so none of them is
  // destroyed during the wait. The extra place keeps the array from being empty when nothing is
  // attached.
  std::vector<std::shared_ptr<ReadCondition>> snapshot = conditions();
  std::vector<dds_attach_t> triggered(snapshot.size() + 1);
  // No lock is held while waiting: conditions may come and go meanwhile.
  const dds_return_t rc = dds_waitset_wait(ws, triggered.data(), triggered.size(), to_duration(timeout_ns));
  if (participant().is_closed()) throw ClosedError();
  check_retcode(rc, "Could not wait on the wait set");
  std::vector<std::shared_ptr<ReadCondition>> out;
  // Read again after the wait: a condition detached meanwhile is left out, and one attached
  // meanwhile can be reported.
  const std::vector<std::shared_ptr<ReadCondition>> now = conditions();
  // The library may report more triggered conditions than the array has room for, so the loop
  // stops at the array's end.
  for (dds_return_t i = 0; i < std::min<dds_return_t>(rc, dds_return_t(triggered.size())); ++i) {
    for (const auto& c : now) {
      if (!c->is_closed() && dds_attach_t(c->handle()) == triggered[i]) {
        out.push_back(c);
        break;
      }
    }
  }
  return out;
}

}  // namespace quorvel::dds
