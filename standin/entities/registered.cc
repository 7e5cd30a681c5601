// The kinds of record the stand-in serves, each made by its own file under
// standin/entities/ (or, for the rule, standin/entities/rule_store.cc). One
// line here registers a kind: its factory's name. The order is the order
// seeds are applied in and the state file is written in.

#include <memory>
#include <vector>

#include "standin/entity.h"

#define STANDIN_ENTITIES(X) \
  X(ComputeGroups)          \
  X(Rules)

namespace standin {

#define STANDIN_DECLARE_FACTORY(name) std::unique_ptr<Entity> Make##name(const Clock& now);
STANDIN_ENTITIES(STANDIN_DECLARE_FACTORY)
#undef STANDIN_DECLARE_FACTORY

std::vector<std::unique_ptr<Entity>> RegisteredEntities(const Clock& now) {
  std::vector<std::unique_ptr<Entity>> entities;
#define STANDIN_MAKE(name) entities.push_back(Make##name(now));
  STANDIN_ENTITIES(STANDIN_MAKE)
#undef STANDIN_MAKE
  return entities;
}

}  // namespace standin
