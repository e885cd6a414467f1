/*
 * Keeps a sliding list of page ends; a fourth within 120 seconds answers false.
 */
#include "framework/page_restarts.hpp"

namespace fw {

bool PageRestarts::ended(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kWithin) ends_.pop_front();
  ends_.push_back(now);
  return ends_.size() <= kReloads;
}

}  // namespace fw
