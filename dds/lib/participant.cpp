/*
 * Opens DDS participants on domains shared within the process and closes them in a fixed order. A
 * participant's constructor checks the id, turns the interface choice into configuration text,
 * acquires the domain for that text and only then creates the DDS participant. The domain registry
 * holds weak references and the participants hold the strong ones, so the last participant to let
 * go ends the domain. Closing takes a participant's lock exclusively, while users take it shared,
 * so a close waits for current holds. A separate pool keeps strong handles for callers that want
 * one participant per key.
 */
#include "participant.h"

#include <net/if.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "errors.h"

namespace quorvel::dds {

namespace {

constexpr int MAX_DOMAIN_ID = 230;  // the library's port mapping ends there

// The process's domains by id, each with the configuration it was made with.
std::recursive_mutex& registry_mutex() {
  // Recursive because acquire_domain can drop the last reference to a domain while it holds this
  // lock: when the configurations differ, its temporary strong pointer dies during the throw, and
  // the deleter then locks again on the same thread.
  static std::recursive_mutex m;
  return m;
}

}  // namespace

class DomainCore {
 public:
  DomainCore(int id, std::string config) : config_(std::move(config)) {
    // A failure here throws out of the constructor, so the destructor does not run and nothing is
    // deleted.
    entity_ = check_retcode(dds_create_domain(dds_domainid_t(id), config_.c_str()), "Could not open DDS domain");
  }
  ~DomainCore() { dds_delete(entity_); }
  const std::string& config() const { return config_; }

 private:
  std::string config_;
  dds_entity_t entity_ = 0;
};

namespace {

std::map<int, std::weak_ptr<DomainCore>>& domains() {
  static std::map<int, std::weak_ptr<DomainCore>> d;
  return d;
}

// The domain `id` with `config`: the open one, or a new one. The deleter
// takes the registry's lock, so a domain is gone from the library before the
// next one of that id is made.
std::shared_ptr<DomainCore> acquire_domain(int id, const std::string& config) {
  std::lock_guard lock(registry_mutex());
  // An id seen for the first time gets an empty weak pointer, which locks to null just like an
  // expired one, so both cases go on to create a domain. If creation throws, the slot stays empty
  // and a later call tries again.
  auto& slot = domains()[id];
  if (auto open = slot.lock()) {
    // The comparison is on the exact text, so configurations that mean the same but are spelled
    // differently still conflict.
    if (open->config() != config)
      throw DdsError("DDS domain " + std::to_string(id) +
                     " is already open in this process with another network configuration");
    return open;
  }
  std::shared_ptr<DomainCore> fresh(new DomainCore(id, config), [](DomainCore* d) {
    std::lock_guard relock(registry_mutex());
    delete d;
  });
  slot = fresh;
  return fresh;
}

}  // namespace

// ---- configuration --------------------------------------------------------------------

const std::string& loopback_configuration() {
  static const std::string text =
      "<CycloneDDS><Domain id=\"any\"><General><Interfaces><NetworkInterface name=\"lo\" multicast=\"false\"/>"
      "</Interfaces><AllowMulticast>false</AllowMulticast></General><Discovery><ParticipantIndex>auto"
      "</ParticipantIndex><MaxAutoParticipantIndex>20</MaxAutoParticipantIndex><Peers><Peer "
      "address=\"127.0.0.1\"/></Peers></Discovery></Domain></CycloneDDS>";
  return text;
}

std::string xml_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Looks at each input character once, so the ampersands it writes are not escaped again: "a&b"
  // grows from 3 to 7 characters.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::vector<std::string> network_interface_names() {
  std::vector<std::string> names;
  // When the system call fails the result is an empty list, and configuration_for then rejects
  // every named interface.
  if (struct if_nameindex* list = if_nameindex()) {
    for (struct if_nameindex* i = list; i->if_index != 0 || i->if_name != nullptr; ++i) {
      if (!i->if_name) break;
      names.emplace_back(i->if_name);
    }
    if_freenameindex(list);
  }
  return names;
}

std::string configuration_for(const std::optional<std::string>& network_interface) {
  if (!network_interface) {
    const char* uri = std::getenv("CYCLONEDDS_URI");
    // A variable that is set but empty counts as unset. It is read on each call, so changing it
    // while a domain is open makes the next default request for that domain fail in
    // acquire_domain.
    if (uri && *uri) return uri;
    return loopback_configuration();
  }
  const std::vector<std::string> names = network_interface_names();
  if (std::find(names.begin(), names.end(), *network_interface) == names.end())
    throw std::invalid_argument("Unknown network interface: " + *network_interface);
  return "<CycloneDDS><Domain><General><Interfaces><NetworkInterface name=\"" + xml_escape(*network_interface) +
         "\" /></Interfaces></General></Domain></CycloneDDS>";
}

// ---- participants -------------------------------------------------------------------------

ParticipantCore::ParticipantCore(int domain_id, std::optional<std::string> network_interface)
    : domain_id_(domain_id), interface_(std::move(network_interface)) {
  // Must come before the casts to the unsigned domain id type, where -1 would wrap to 4294967295.
  if (domain_id < 0 || domain_id > MAX_DOMAIN_ID)
    throw std::invalid_argument("DDS domain id must be between 0 and " + std::to_string(MAX_DOMAIN_ID) + ", not " +
                                std::to_string(domain_id));
  domain_ = acquire_domain(domain_id, configuration_for(interface_));
  // If this throws, the already built domain_ member is destroyed and gives up its reference.
  entity_ = check_retcode(dds_create_participant(dds_domainid_t(domain_id), nullptr, nullptr),
                          "Could not create DDS participant");
}

ParticipantCore::~ParticipantCore() { close(); }

bool ParticipantCore::is_closed() const {
  std::shared_lock lock(mutex_);
  return closed_;
}

void ParticipantCore::close() {
  std::shared_ptr<DomainCore> domain;
  {
    // Waits until every shared hold is released, so no holder sees the entity deleted under it.
    std::unique_lock lock(mutex_);
    if (closed_) return;
    closed_ = true;
    dds_delete(entity_);
    // Moved out after the participant is deleted, so the domain outlives it and the registry lock
    // is never taken under mutex_.
    domain = std::move(domain_);
  }
  // The domain goes (when this was its last participant) outside our lock.
}

// The lock ends on return, so a close may follow at once; use hold() to keep the entity open
// across several calls.
dds_entity_t ParticipantCore::handle() const {
  std::shared_lock lock(mutex_);
  if (closed_) throw ClosedError();
  return entity_;
}

std::shared_lock<std::shared_mutex> ParticipantCore::hold() const {
  std::shared_lock lock(mutex_);
  if (closed_) throw ClosedError();
  return lock;
}

std::shared_lock<std::shared_mutex> ParticipantCore::try_hold() const {
  std::shared_lock lock(mutex_);
  // The caller must test the returned lock for ownership before using the entity.
  if (closed_) lock.unlock();
  return lock;
}

Participant Participant::open(int domain_id, std::optional<std::string> network_interface) {
  return Participant(std::make_shared<ParticipantCore>(domain_id, std::move(network_interface)));
}

std::array<std::uint8_t, 16> Participant::guid() const {
  dds_guid_t g;
  check_retcode(dds_get_guid(handle(), &g), "Could not read the participant's GUID");
  std::array<std::uint8_t, 16> out;
  std::memcpy(out.data(), g.v, 16);
  return out;
}

std::uint64_t Participant::instance_handle() const {
  dds_instance_handle_t ih = 0;
  check_retcode(dds_get_instance_handle(handle(), &ih), "Could not read the participant's instance handle");
  return ih;
}

// ---- the shared participants ------------------------------------------------------------

namespace {
std::mutex& pool_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::pair<int, std::string>, Participant>& pool() {
  // Allocated and never freed, so no participant is torn down during static destruction;
  // close_shared_participants is what ends them.
  static auto* p = new std::map<std::pair<int, std::string>, Participant>();
  return *p;
}
}  // namespace

Participant shared_participant(int domain_id, std::optional<std::string> network_interface) {
  // "" is never an interface name, so it can stand for the default configuration.
  const std::pair<int, std::string> key{domain_id, network_interface.value_or("")};
  // Held across the open as well, so two threads asking for the same key get one participant.
  std::lock_guard lock(pool_mutex());
  auto it = pool().find(key);
  if (it != pool().end()) {
    if (!it->second.is_closed()) return it->second;
    // Needed because emplace leaves an existing entry in place. Should the open below throw, the
    // key is simply absent and the next call starts afresh.
    pool().erase(it);
  }
  Participant fresh = Participant::open(domain_id, std::move(network_interface));
  pool().emplace(key, fresh);
  return fresh;
}

void close_shared_participants() {
  std::map<std::pair<int, std::string>, Participant> taken;
  {
    std::lock_guard lock(pool_mutex());
    // Emptying the pool under the lock and closing afterwards keeps a close that waits for holders
    // from blocking shared_participant.
    taken.swap(pool());
  }
  for (auto& entry : taken) entry.second.close();
}

}  // namespace quorvel::dds
