#pragma once

#include <cstddef>

namespace zelk::recorder::checks {

// The tag of every line the checks log. The module's own lines have none.
inline constexpr char kTag[] = "zelk-checks";

// The host rules the checks see, each named in its lines and in the counts at Delete.
enum class Rule {
  kConcurrentOutputs,
  kClientChangeDuringDelivery,
  kCallFromInsideHostCall,
  kBlockingHostCall,
  kDeleteWithInputsFetched,
  kFetchWithNothingQueued,
  kUnknownGiveBack,
  kIdentityStillHeld,
  kResultAfterPairing,
  kDeleteOrCreateDuringDelivery,
  kHostCallStuck,
  kDuplicateTimestamp,
  kHandOverDuringBurstEnd,
  kNullPointer,
};
inline constexpr size_t kRuleCount = 14;

struct RuleInfo {
  // The rule's name in the lines, e.g. "concurrent-outputs".
  const char* name;
  // ANDROID_LOG_WARN or ANDROID_LOG_ERROR.
  int priority;
  // What the host did.
  const char* what;
  // The section of the integration guide that sets the rule.
  const char* section;
};

const RuleInfo& InfoOf(Rule rule);

// The section of the integration guide that lists what is dropped.
inline constexpr char kDropSection[] = "What comes back, and what is dropped";

}  // namespace zelk::recorder::checks
