/*
 * Keeps one process-wide flag, atomic so that threads can read it while another sets it, and
 * writes report lines to standard error, flushed at once.
 */
#include "ui/common/unattended.h"

#include <atomic>
#include <iostream>

namespace quorvel::ui {
namespace {

std::atomic<bool> unattended_run{false};

}  // namespace

void set_unattended(bool unattended) { unattended_run = unattended; }

bool is_unattended() { return unattended_run; }

void report_unattended(const QString& title, const QString& text) {
  QString line = text.simplified();
  std::cerr << "[" << title.toStdString() << "] " << line.toStdString() << std::endl;
}

}  // namespace quorvel::ui
