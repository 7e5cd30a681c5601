// Diagnostics: the errors and warnings an operation reports to Terraform.
//
// Thread-safety: plain values.
#ifndef FRAMEWORK_SDK_DIAGNOSTICS_H_
#define FRAMEWORK_SDK_DIAGNOSTICS_H_

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "framework/status.h"

namespace framework {

// One step of an attribute path: an attribute name or a list index.
using PathStep = std::variant<std::string, int64_t>;
using AttributePath = std::vector<PathStep>;

// Dotted form of a path, e.g. "filter.0.resource_id".
std::string PathToString(const AttributePath& path);

struct Diagnostic {
  enum class Severity : uint8_t { kError, kWarning };
  Severity severity = Severity::kError;
  std::string summary;
  std::string detail;
  AttributePath path;  // empty when the diagnostic concerns no attribute
};

class Diagnostics {
 public:
  Diagnostics() = default;  // none

  // One error diagnostic.
  static Diagnostics Error(std::string summary, std::string detail = {});
  // No diagnostics for a success; one error with the status message otherwise.
  static Diagnostics FromStatus(const Status& status);

  void AddError(std::string summary, std::string detail = {}, AttributePath path = {});
  void AddWarning(std::string summary, std::string detail = {}, AttributePath path = {});
  void Add(Diagnostic diagnostic) { items_.push_back(std::move(diagnostic)); }
  void Append(const Diagnostics& other);

  bool HasError() const;
  bool empty() const { return items_.empty(); }
  size_t size() const { return items_.size(); }
  const std::vector<Diagnostic>& items() const { return items_; }
  const Diagnostic& operator[](size_t i) const { return items_[i]; }

 private:
  std::vector<Diagnostic> items_;
};

}  // namespace framework

#endif  // FRAMEWORK_SDK_DIAGNOSTICS_H_
