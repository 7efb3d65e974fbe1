#pragma once
// Domain participants with shared ownership. A Participant is a handle to
// one DDS participant: copies share it, every topic, reader, writer, read
// condition and wait set made on it holds it too, and the last holder to go
// deletes it with everything made on it. `close()` ends it early for all
// holders: from then on every use of it or of an entity made on it throws
// ClosedError.
//
// Network configuration: a participant made without an interface uses the
// configuration of CYCLONEDDS_URI when that is set, else a loopback-only one
// (no multicast, peers on 127.0.0.1), so a graph's data is not open to every
// host on the network. A named interface must be one of this machine's
// (if_nameindex) and is put into the configuration XML-escaped.
//
// One process can hold one configuration per domain id (a limit of the DDS
// library): asking for a participant on a domain that is open here with
// another configuration throws DdsError.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "dds/dds.h"

namespace quorvel::dds {

class DomainCore;

// What entities hold of their participant.
class ParticipantCore {
 public:
  ParticipantCore(int domain_id, std::optional<std::string> network_interface);
  ~ParticipantCore();
  ParticipantCore(const ParticipantCore&) = delete;
  ParticipantCore& operator=(const ParticipantCore&) = delete;

  int domain_id() const { return domain_id_; }
  const std::optional<std::string>& network_interface() const { return interface_; }
  bool is_closed() const;
  // Deletes the participant and everything made on it; a second call does nothing.
  void close();
  // The participant's entity; throws ClosedError once closed.
  dds_entity_t handle() const;

  // A shared hold that keeps close() out while the caller uses the
  // participant's entities or memory the library lends (takes); throws
  // ClosedError once closed.
  std::shared_lock<std::shared_mutex> hold() const;
  // A hold when the participant is still open, an empty lock otherwise.
  std::shared_lock<std::shared_mutex> try_hold() const;
  // The participant's entity, for callers that hold it already (a second
  // shared lock from one thread could wait behind a pending close).
  dds_entity_t handle_held() const { return entity_; }

 private:
  int domain_id_;
  std::optional<std::string> interface_;
  mutable std::shared_mutex mutex_;
  std::shared_ptr<DomainCore> domain_;
  dds_entity_t entity_ = 0;
  bool closed_ = false;
};

class Participant {
 public:
  // Opens a new participant on `domain_id` (0 to 230). `network_interface`: none for
  // the default configuration, else an interface name of this machine;
  // throws std::invalid_argument("Unknown network interface: <name>") for
  // another name, DdsError when the library refuses.
  static Participant open(int domain_id, std::optional<std::string> network_interface = std::nullopt);

  int domain_id() const { return core_->domain_id(); }
  const std::optional<std::string>& network_interface() const { return core_->network_interface(); }
  bool is_closed() const { return core_->is_closed(); }
  void close() { core_->close(); }
  dds_entity_t handle() const { return core_->handle(); }
  // The participant's GUID (the key of its built-in participant sample).
  std::array<std::uint8_t, 16> guid() const;
  // The participant's instance handle (the participant_instance_handle of
  // its built-in publication and subscription samples).
  std::uint64_t instance_handle() const;

  const std::shared_ptr<ParticipantCore>& core() const { return core_; }
  bool operator==(const Participant& other) const { return core_ == other.core_; }

 private:
  explicit Participant(std::shared_ptr<ParticipantCore> core) : core_(std::move(core)) {}
  std::shared_ptr<ParticipantCore> core_;
};

// One participant per (domain id, interface) for the whole process: the
// first call opens it, later ones return the same until it is closed (then
// the next call opens a new one). For code that may ask again and again,
// such as a network-opening node inside a loop.
Participant shared_participant(int domain_id, std::optional<std::string> network_interface = std::nullopt);
// Closes every participant shared_participant handed out (process end).
void close_shared_participants();

// The configuration text a participant would be made with.
std::string configuration_for(const std::optional<std::string>& network_interface);
// The loopback-only configuration (also what tests write into CYCLONEDDS_URI).
const std::string& loopback_configuration();
// This machine's interface names.
std::vector<std::string> network_interface_names();
// Text with &, <, >, " and ' replaced by XML entities.
std::string xml_escape(const std::string& text);

}  // namespace quorvel::dds
