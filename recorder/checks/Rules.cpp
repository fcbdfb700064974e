/*
 * Turns a Rule into the fixed text and log priority that describe its breach. InfoOf uses the
 * enumerator's numeric value as an index into one constant table, so nothing is searched,
 * allocated or locked. Rows carry no enumerator of their own: the match with Rule rests on
 * position alone, and a row added, removed or moved here needs the same change in the enum and in
 * kRuleCount.
 */
#include "recorder/checks/Rules.h"

#include <android/log.h>

namespace zelk::recorder::checks {

namespace {

// Section titles are named once here because several rules can share one: this one serves three
// rows of the table.
constexpr char kDelivery[] = "One delivery at a time, and client registration apart from it";
constexpr char kThreads[] = "Threads and locks";
constexpr char kRefuse[] = "A bounded camera refuses; it never blocks in `SubmitReprocRequest`";
constexpr char kHalting[] = "Halting the camera before `Delete`";
constexpr char kOwners[] = "Who owns each buffer, and when";
// Same text as kDropSection in Rules.h, so a retitled section has to change in both places.
constexpr char kDropped[] = "What comes back, and what is dropped";
constexpr char kWhole[] = "Each frame's result handed over whole, once";
constexpr char kBurst[] = "When a burst has ended";
constexpr char kPointers[] = "The metadata and the records: valid objects, never null";

// In the order of Rule.
constexpr RuleInfo kRules[kRuleCount] = {
    {"concurrent-outputs", ANDROID_LOG_ERROR, "two output callbacks of one module ran at once",
     kDelivery},
    {"client-change-during-delivery", ANDROID_LOG_ERROR,
     "the client was changed while an output was being delivered", kDelivery},
    {"call-from-inside-host-call", ANDROID_LOG_ERROR,
     "the host called the module from inside a host call made with a module lock held", kThreads},
    {"blocking-host-call", ANDROID_LOG_WARN,
     "a host call made under buffer_lock_ blocked instead of answering at once", kRefuse},
    {"delete-with-inputs-fetched", ANDROID_LOG_WARN,
     "Delete ran while the camera held inputs it had fetched", kHalting},
    {"fetch-with-nothing-queued", ANDROID_LOG_WARN,
     "the camera fetched an input for a request the module had not submitted", kDropped},
    {"unknown-give-back", ANDROID_LOG_WARN,
     "the camera gave back a record the module never handed out", kOwners},
    {"identity-still-held", ANDROID_LOG_ERROR,
     "a buffer was handed in with the identity of one the module still holds", kOwners},
    {"result-after-pairing", ANDROID_LOG_WARN,
     "a result arrived for a frame that was already paired", kWhole},
    {"delete-or-create-during-delivery", ANDROID_LOG_ERROR,
     "Delete or Create ran while an output of the module was being delivered", kDelivery},
    {"host-call-stuck", ANDROID_LOG_ERROR, "a host call made under a module lock has not returned",
     kThreads},
    {"duplicate-timestamp", ANDROID_LOG_WARN,
     "a buffer was handed in with the sensor timestamp of a frame the module already paired",
     kWhole},
    {"hand-over-during-burst-end", ANDROID_LOG_WARN,
     "a half was handed over while the burst's last output was being delivered", kBurst},
    {"null-pointer", ANDROID_LOG_ERROR,
     "the host passed a null pointer where the module reads an object", kPointers},
};

}  // namespace

// No range check: `rule` must be a declared enumerator, 0 to 13. For example, kBlockingHostCall is
// 3 and picks the fourth row, "blocking-host-call". The reference stays valid for the program's
// whole run, since the table is static.
const RuleInfo& InfoOf(Rule rule) { return kRules[static_cast<size_t>(rule)]; }

}  // namespace zelk::recorder::checks
