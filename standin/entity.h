// A kind of record that the stand-in serves (a compute group, a rule), as
// the state, the routes, seeds, the state file and tests see it.
//
// Most kinds are declared: an EntityDeclaration says where the records live
// (the collection's path), how ids are made, how "not found" is worded, the
// seed and state-file members, and what the service itself does on a save;
// MakeDeclaredEntity turns it into an Entity with its routes (save = POST
// on the collection, fetch = GET and delete = DELETE on an item), its part of
// seeds and of the state file, and its lookups. A kind whose behaviour goes
// beyond that (the rule: listings, dependencies, machines) implements Entity
// itself.
//
// Every kind is listed once in standin/entities/registered.cc; nothing else
// names it, so adding one rebuilds only its own files and that list.
//
// Not thread-safe: the server serialises every call under its state lock.

#ifndef STANDIN_ENTITY_H_
#define STANDIN_ENTITY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "standin/api_result.h"
#include "standin/record_members.h"

namespace standin {

class ServiceState;

// An API request as the entities see it.
struct ApiRequest {
  std::string method;
  std::string path;      // runs of slashes collapsed into one
  std::string raw_path;  // as the HTTP library gives it, slashes kept
  std::string query;     // raw, without "?"
  std::string body;

  bool is_get() const { return method == "GET" || method == "HEAD"; }
  // The body as JSON; false when it is not JSON.
  bool ParseBody(Json* body) const;
};

// The answer to a body that is not JSON.
ApiResult BadBody();

// One stored object, as the test harness lists them.
struct ObjectRef {
  std::string scope;
  std::string id;
};

class Entity {
 public:
  virtual ~Entity() = default;

  // "compute group": names the kind in lookups and listings.
  virtual const std::string& name() const = 0;
  // "organisation": what the path's scope segment is.
  virtual const std::string& scope_word() const = 0;

  // Answers the request when its path is one of this kind's (true), with
  // `result` left at the caller's "no such endpoint" for a method the path
  // does not serve; false for any other path.
  virtual bool Route(const ApiRequest& request, const ServiceState& state, ApiResult* result) = 0;

  // Its part of seeds and of the state file; ServiceState says what each does.
  virtual bool CheckSeed(const Json& seed, std::string* error) const = 0;
  virtual bool ApplySeed(const Json& seed, const ServiceState& state, std::string* error) = 0;
  virtual std::string StateMembers() const = 0;
  virtual bool LoadState(const Json& document, std::string* error) = 0;

  // The stored record as JSON text, or empty when there is none.
  virtual std::string RecordText(const std::string& scope, const std::string& id) const = 0;
  // Every stored object, in scope and id order.
  virtual std::vector<ObjectRef> Objects() const = 0;
  // Saves `record` (which names its id) over the stored one, as a save
  // through the API does: what the service keeps on a replace is kept.
  virtual ApiResult Replace(const std::string& scope, const Json& record,
                            const ServiceState& state) = 0;
  // Deletes it, as a delete through the API does.
  virtual ApiResult Remove(const std::string& scope, const std::string& id) = 0;

  // A seed document with one record of this kind and what it refers to, so
  // that tests can fill every kind without knowing its members.
  virtual Json SampleSeed() const = 0;
};

// What the hooks of a declaration get on a save or a seed.
struct SaveContext {
  const std::string& scope;
  const std::string& id;
  // The number in the id ("cg-4": 4); 0 for a seeded id that has none.
  int64_t number;
  // RFC 3339, UTC.
  const std::string& now;
};

struct EntityDeclaration {
  enum class IdKind {
    kNumber,          // 1, 2, 3 as JSON numbers; never handed out twice
    kPrefixedNumber,  // "cg-1", "cg-2" as JSON text
  };
  enum class DefaultScope {
    kNone,                 // a seeded record without a scope gets the empty one
    kDefaultOrganisation,  // ... the first organisation's id
  };

  std::string name{};        // "compute group"
  std::string scope_word{};  // "organisation"
  // The collection's path with "{scope}" for the scope segment:
  // "orgs/{scope}/spotgroups"; an item is "<collection>/{id}".
  std::string collection{};
  IdKind id_kind = IdKind::kNumber;
  std::string id_prefix{};  // "cg-", for kPrefixedNumber
  // A save's body is {"<body_member>": record}.
  std::string body_member{};
  // The service's answer for an unknown id; "{id}" stands for the id.
  int not_found_status = 404;
  std::string not_found{};
  // Seeds: "<seed_member>": [record, ...], each record naming its scope in
  // `seed_scope_member` (or getting `default_scope`).
  std::string seed_member{};
  std::string seed_scope_member{};
  DefaultScope default_scope = DefaultScope::kNone;
  // State file: "<counter_member>": the next number,
  // "<state_member>": [{"<state_scope_key>": scope, "<state_record_key>": record}].
  std::string counter_member{};
  std::string state_member{};
  std::string state_scope_key = "scope";
  std::string state_record_key = "record";

  // What the service fills in on a create (after the id is set), keeps on a
  // replace (`previous` is the stored record), adds on every save, and fills
  // in on a seeded record (after its id is set). Any may be empty.
  std::function<void(const SaveContext&, Json* record)> on_create{};
  std::function<void(const SaveContext&, const Json& previous, Json* record)> on_replace{};
  std::function<void(const SaveContext&, Json* record)> on_every_save{};
  std::function<void(const SaveContext&, Json* record)> on_seed{};
};

std::unique_ptr<Entity> MakeDeclaredEntity(EntityDeclaration declaration, Clock now);

// Every kind the stand-in serves, in the order seeds are applied and the
// state file is written; standin/entities/registered.cc lists them.
std::vector<std::unique_ptr<Entity>> RegisteredEntities(const Clock& now);

}  // namespace standin

#endif  // STANDIN_ENTITY_H_
