/*
 * Builds, merges and queries lists of errors and warnings, and renders attribute paths as text.
 * Items stay in the order they were added, and only the severity of an item decides whether a list
 * counts as failed.
 */
#include "framework/sdk/diagnostics.h"

#include <utility>

namespace framework {

std::string PathToString(const AttributePath& path) {
  std::string out;
  for (const PathStep& step : path) {
    // A dot goes in only once there is text before it, so the steps "filter", 0, "resource_id"
    // give "filter.0.resource_id" and an empty path gives "".
    if (!out.empty()) out += '.';
    if (const auto* name = std::get_if<std::string>(&step)) {
      out += *name;
    } else {
      out += std::to_string(std::get<int64_t>(step));
    }
  }
  return out;
}

Diagnostics Diagnostics::Error(std::string summary, std::string detail) {
  Diagnostics d;
  d.AddError(std::move(summary), std::move(detail));
  return d;
}

Diagnostics Diagnostics::FromStatus(const Status& status) {
  if (status.ok()) return Diagnostics();
  // The status message becomes the summary; detail and path stay empty.
  return Error(status.message());
}

void Diagnostics::AddError(std::string summary, std::string detail, AttributePath path) {
  items_.push_back(Diagnostic{Diagnostic::Severity::kError, std::move(summary), std::move(detail),
                              std::move(path)});
}

void Diagnostics::AddWarning(std::string summary, std::string detail, AttributePath path) {
  items_.push_back(Diagnostic{Diagnostic::Severity::kWarning, std::move(summary), std::move(detail),
                              std::move(path)});
}

void Diagnostics::Append(const Diagnostics& other) {
  items_.insert(items_.end(), other.items_.begin(), other.items_.end());
}

bool Diagnostics::HasError() const {
  // Warnings alone do not count, so a list can be non-empty and still return false.
  for (const Diagnostic& d : items_) {
    if (d.severity == Diagnostic::Severity::kError) return true;
  }
  return false;
}

}  // namespace framework
