// The stand-in's data as one bundle: the organisations (organisations.h)
// and every registered kind of record (entity.h; the list is in
// entities/registered.cc). Seeding (seed.h) and the state file
// (state_file.h) go over every part of the bundle through ForEachStore, and
// each part reads and writes its own members of those documents. So a new
// kind needs its own files and one line in the list; neither this header,
// the routes, seeds nor state files change.
//
// What every part offers besides its routes:
//   bool CheckSeed(const Json& seed, std::string* error) const;
//     checks its members of a seed document; no part changes before every
//     part's check has passed.
//   bool ApplySeed(const Json& seed, const ServiceState& state,
//                  std::string* error);
//     applies them; `state` gives what it needs of the parts before it.
//   std::string StateMembers() const;
//     its members of the state file, "name":value pairs joined by commas.
//   bool LoadState(const Json& document, std::string* error);
//     fills the freshly made part from those members; one the document
//     lacks leaves the part as made (empty lists), so that state files
//     written before a kind existed still load.
//
// Not thread-safe: the server serialises every call under its own lock.

#ifndef STANDIN_SERVICE_STATE_H_
#define STANDIN_SERVICE_STATE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "standin/api_result.h"
#include "standin/entity.h"
#include "standin/organisations.h"
#include "standin/record_members.h"

namespace standin {

class RuleStore;

class ServiceState {
 public:
  // `now_unix_seconds` stamps created_at/updated_at members.
  explicit ServiceState(Clock now_unix_seconds);

  // The answer of the part whose path the request is on; 404 "no such
  // endpoint" when none has it or its path does not serve the method.
  ApiResult Route(const ApiRequest& request);

  // The registered kind with this name ("compute group"), or nullptr.
  Entity* Find(std::string_view name);
  const Entity* Find(std::string_view name) const;
  const std::vector<std::unique_ptr<Entity>>& entities() const { return entities_; }
  // The rules, for what only they offer (entities/rule_store.h).
  RuleStore& rules();
  const RuleStore& rules() const;

  // Seeding; see seed.h.
  bool ApplySeed(const Json& seed, std::string* error);
  // The first organisation's id; records belong to it unless seeded otherwise.
  int64_t DefaultOrgId() const;

  // Every part in turn, as `visit(part)`. Order matters to seeds: the
  // organisations come before the records that belong to them.
  template <typename Visit>
  void ForEachStore(Visit&& visit) {
    visit(orgs_);
    for (auto& entity : entities_) visit(*entity);
  }
  template <typename Visit>
  void ForEachStore(Visit&& visit) const {
    visit(orgs_);
    for (const auto& entity : entities_) visit(static_cast<const Entity&>(*entity));
  }

  // Whole-state persistence in the state file's format; see state_file.h.
  std::string ToText() const;
  Json ToJson() const;
  // Replaces the whole state, or changes nothing and fills `error`.
  bool LoadJson(const Json& state, std::string* error);

 private:
  Clock now_;
  Organisations orgs_;
  std::vector<std::unique_ptr<Entity>> entities_;
};

}  // namespace standin

#endif  // STANDIN_SERVICE_STATE_H_
