#pragma once
// Errors of the DDS library. Every failure of the DDS C library surfaces as a
// DdsError carrying its return code; using an entity whose participant was
// closed is a ClosedError, so callers can tell "gone" from "refused".

#include <stdexcept>
#include <string>

namespace quorvel::dds {

class DdsError : public std::runtime_error {
 public:
  DdsError(const std::string& what, int retcode = 0) : std::runtime_error(what), retcode_(retcode) {}
  // The DDS library's return code (DDS_RETCODE_*), 0 when the error is ours.
  int retcode() const { return retcode_; }

 private:
  int retcode_;
};

class ClosedError : public DdsError {
 public:
  ClosedError() : DdsError("The DDS participant is closed") {}
};

// Throws DdsError("<action>: <library's text>") when `rc` is negative;
// returns `rc` otherwise.
int check_retcode(int rc, const char* action);

}  // namespace quorvel::dds
