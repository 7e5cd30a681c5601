// Context: the cancellation context of one protocol call. It expires at its
// deadline and can be cancelled early (Terraform's Stop cancels every call in
// flight). Copies share the same cancellation state.
//
// Thread-safety: all methods may be called concurrently from any thread.
#ifndef FRAMEWORK_SDK_CONTEXT_H_
#define FRAMEWORK_SDK_CONTEXT_H_

#include <chrono>
#include <memory>

namespace framework {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Without deadline and not cancelled until Cancel().
  Context();
  // Expires `timeout` from now.
  static Context WithTimeout(Clock::duration timeout);

  // True once cancelled or past the deadline.
  bool Cancelled() const;
  // Clock::time_point::max() when there is no deadline.
  Clock::time_point deadline() const;
  // Cancels this context and every copy of it.
  void Cancel() const;
  // Blocks until cancelled, the deadline passes or `timeout` elapses;
  // returns Cancelled().
  bool WaitFor(Clock::duration timeout) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The deadline of every operation the framework runs.
inline constexpr std::chrono::minutes kOperationTimeout{20};

}  // namespace framework

#endif  // FRAMEWORK_SDK_CONTEXT_H_
