// Transient service faults under a real Terraform: the stand-in fails every
// fourth request with 503 and Retry-After and drops every fourth read's
// connection, and an apply of many objects still succeeds in one go with
// each object made once; a 400 is sent once; a service that stays down ends
// the step with the last answer's message.
#include <gtest/gtest.h>

#include <string>

#include "pkg/tf/acceptance/counted_objects.h"
#include "pkg/tf/acceptance/provider_test.h"

namespace tf::acceptance {
namespace {

standin::Fault EveryFourth(standin::Fault::Kind kind, std::set<std::string> methods) {
  standin::Fault fault;
  fault.kind = kind;
  fault.status = 503;
  fault.retry_after = "1";
  fault.every = 4;
  fault.methods = std::move(methods);
  return fault;
}

class RetryAcceptanceTest : public ProviderAcceptanceTest {
 protected:
  // A pre_config hook that sets the stand-in's faults.
  std::function<base::Status()> Faults(std::vector<standin::Fault> faults) {
    return [this, faults] {
      standin().ClearFaults();
      for (const standin::Fault& fault : faults) standin().AddFault(fault);
      return base::Status::Ok();
    };
  }

  // A check: the service holds `count` objects, and faults did strike.
  StateCheck HoldsOnceEach(size_t count) {
    return [this, count](const State&) -> base::Status {
      auto objects = ServiceObjects();
      if (!objects.ok()) return objects.status();
      if (objects->size() != count) {
        return base::Status::Error("the service holds " + std::to_string(objects->size()) +
                                   " objects, want " + std::to_string(count));
      }
      if (standin().FaultsStruck() == 0) return base::Status::Error("no fault struck");
      return base::Status::Ok();
    };
  }
};

// Terraform's default parallelism is 10, so the apply, the plan and the
// destroy each run ten operations at a time against the failing service.
TEST_F(RetryAcceptanceTest, TransientFaultsDoNotFailAnApplyOrADestroy) {
  Run({.steps = {{.name = "20 rules and 4 groups through faults",
                  .config = CountedObjects(20, 4),
                  .pre_config = Faults({EveryFourth(standin::Fault::Kind::kStatus, {}),
                                        EveryFourth(standin::Fault::Kind::kDrop, {"GET"})}),
                  .refresh_only = true,
                  .checks = {HoldsOnceEach(24)}}}});
  // The destroy at the end ran with the faults still on, and the harness
  // checked that it left nothing behind.
}

TEST_F(RetryAcceptanceTest, ABadRequestIsSentOnce) {
  Run({.steps = {
           {.name = "refused",
            .config = CountedObjects(1, 0),
            .pre_config =
                [this] {
                  standin().ScriptResponse(
                      400, R"({"ts":1,"success":false,"errors":["bad rule"],"response":null})");
                  return base::Status::Ok();
                },
            .expect_error = "Error processing request\\. \\[bad rule\\]"},
           // Sent again, the create would have made the rule (the 400 came
           // once) and the apply would not have failed.
           {.name = "nothing made, then made",
            .config = CountedObjects(1, 0),
            .pre_config = [this]() -> base::Status {
              auto objects = ServiceObjects();
              if (!objects.ok()) return objects.status();
              if (!objects->empty()) return base::Status::Error("the refused create made a rule");
              return base::Status::Ok();
            }},
       }});
}

TEST_F(RetryAcceptanceTest, AServiceThatStaysDownFailsWithItsLastAnswer) {
  standin::Fault down;
  down.status = 503;
  down.retry_after = "1";
  Run({.steps = {
           {.name = "down",
            .config = CountedObjects(1, 1),
            .pre_config = Faults({down}),
            .expect_error = "Error processing request\\. \\[service temporarily unavailable\\]"},
           {.name = "back", .config = CountedObjects(1, 1), .pre_config = Faults({})},
       }});
}

}  // namespace
}  // namespace tf::acceptance
