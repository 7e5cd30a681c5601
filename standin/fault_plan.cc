#include "standin/fault_plan.h"

#include <utility>

namespace standin {

void FaultPlan::Add(Fault fault) {
  if (fault.every < 1) fault.every = 1;
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back({std::move(fault), 0});
}

void FaultPlan::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
  struck_ = 0;
}

std::optional<Fault> FaultPlan::Strike(const std::string& method) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<Fault> strike;
  // Every fault counts the request, even when an earlier one strikes it, so
  // that each keeps its own rhythm.
  for (Armed& armed : faults_) {
    if (!armed.fault.methods.empty() && armed.fault.methods.count(method) == 0) continue;
    if (++armed.seen % armed.fault.every != 0 || strike) continue;
    if (armed.fault.limit > 0 && armed.struck >= armed.fault.limit) continue;
    ++armed.struck;
    strike = armed.fault;
  }
  if (strike) ++struck_;
  return strike;
}

int64_t FaultPlan::Struck() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return struck_;
}

}  // namespace standin
