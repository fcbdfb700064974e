// The checking build's recording of a module's last host-visible events, as its dump shows it.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/checks/HostChecksFixture.h"

namespace zelk::testing {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Invoke;

// The coarse monotonic clock the recording reads, in nanoseconds.
int64_t CoarseNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The dump's event lines: those of the recording, the header and the end line left out.
std::vector<std::string> DumpedEvents(const std::vector<LogLine>& lines) {
  std::vector<std::string> events;
  for (const LogLine& line : lines) {
    const std::string& text = line.message;
    if (text.find("zelk-rec:") == std::string::npos) continue;
    if (text.find(" begin version ") != std::string::npos ||
        text.find(" end ") != std::string::npos) {
      continue;
    }
    events.push_back(text);
  }
  return events;
}

// The dump headers' texts.
std::vector<std::string> DumpHeaders(const std::vector<LogLine>& lines) {
  std::vector<std::string> headers;
  for (const LogLine& line : lines) {
    if (line.message.find(" begin version ") != std::string::npos) headers.push_back(line.message);
  }
  return headers;
}

// The words of an event line from its event number on: number, time, thread, where, kind,
// fields.
std::vector<std::string> EventWords(const std::string& line) {
  std::istringstream text(line);
  std::vector<std::string> words;
  for (std::string word; text >> word;) words.push_back(word);
  // Marker, module, dump, line.
  return words.size() > 4 ? std::vector<std::string>(words.begin() + 4, words.end())
                          : std::vector<std::string>{};
}

// The events of the last dump that are not made under the buffer lock, as "where kind [id]".
std::vector<std::string> OutsideLockEvents(const std::vector<std::string>& events) {
  std::vector<std::string> named;
  for (const std::string& event : events) {
    const std::vector<std::string> words = EventWords(event);
    if (words.size() < 5) continue;
    const std::string& kind = words[4];
    if (kind != "output" && kind != "output-end" && kind != "return-buff" &&
        kind != "set-callbacks" && kind != "clear-callbacks") {
      continue;
    }
    std::string text = words[3] + " " + kind;
    if (words.size() > 6 && words[5] == "id") text += " " + words[6];
    named.push_back(text);
  }
  return named;
}

bool AnyNames(const std::vector<std::string>& events, const std::string& kind) {
  for (const std::string& event : events) {
    if (event.find(" " + kind) != std::string::npos) return true;
  }
  return false;
}

// A module keeps its events in two rings, one for the calls made under its buffer lock and one
// for the rest. Once the second has overwritten its oldest events, the first ring's events
// from before them have lost what happened beside them: a dump starts where both rings still
// hold everything.
TEST_F(HostChecksTest, ADumpStartsWhereBothRingsStillHoldEverything) {
  Configure(4);
  HandIn(7, 700);  // under the buffer lock
  // Outputs given back take no module lock: far more of them than their ring holds.
  for (int32_t i = 0; i < 2048; ++i) {
    EXPECT_EQ(hal->ReturnBuff(MakeBuffer(1000 + i, 0, kOutputStreamId)), 0);
  }
  hal->AddResult(nullptr);  // a breach, which dumps the recording

  const std::vector<std::string> events = DumpedEvents(log.CheckLines());
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(AnyNames(events, "return-buff"));
  EXPECT_FALSE(AnyNames(events, "process")) << events.front();
}

// The events of the module's last dump.
std::vector<std::string> LastDumpEvents(const std::vector<LogLine>& lines) {
  std::vector<LogLine> last;
  for (const LogLine& line : lines) {
    if (line.message.find(" begin version ") != std::string::npos) last.clear();
    last.push_back(line);
  }
  return DumpedEvents(last);
}

// What the client does inside a delivery, and what another thread does meanwhile, comes between
// the output and its end, in the order it happened. The module has no streams, so that no
// Start made under its buffer lock comes between them either.
TEST_F(HostChecksTest, ADeliverysEventsComeBetweenItsOutputAndItsEnd) {
  Configure(4);
  ASSERT_EQ(hal->Delete(), 0);
  ON_CALL(*client, DeliverBuffers(_, _))
      .WillByDefault(::testing::Invoke([this](zelk::StreamBuffer, zelk::StreamBuffer output) {
        EXPECT_EQ(hal->ReturnBuff(output), 0);
        std::thread other([this] { EXPECT_EQ(hal->ReturnBuff(MakeBuffer(50, 0, 1)), 0); });
        other.join();
      }));
  host.DeliverOutput(MakeBuffer(1, 0, kOutputStreamId));
  host.DeliverOutput(MakeBuffer(2, 0, kOutputStreamId));
  EXPECT_EQ(hal->ReturnBuff(MakeBuffer(60, 0, 1)), 0);
  hal->AddResult(nullptr);  // a breach, which dumps the recording

  const std::vector<std::string> events = LastDumpEvents(log.CheckLines());
  std::vector<std::string> seen = OutsideLockEvents(events);
  // The fixture's own registration comes first.
  if (!seen.empty() && seen.front() == "top set-callbacks") seen.erase(seen.begin());
  EXPECT_EQ(seen, (std::vector<std::string>{"top output 1", "in-output return-buff 1",
                                            "top return-buff 50", "top output-end", "top output 2",
                                            "in-output return-buff 2", "top return-buff 50",
                                            "top output-end", "top return-buff 60"}))
      << ::testing::PrintToString(events);
}

// A host that delivers a module's output from inside the delivery of another (a breach): each
// output's end is recorded once, the inner one inside the outer delivery, the outer one last.
TEST_F(HostChecksTest, EachOfTwoNestedOutputsHasItsOwnEnd) {
  Configure(4);
  ASSERT_EQ(hal->Delete(), 0);
  bool nested = false;
  ON_CALL(*client, DeliverBuffers(_, _))
      .WillByDefault(::testing::Invoke([this, &nested](zelk::StreamBuffer, zelk::StreamBuffer) {
        if (nested) return;
        nested = true;
        host.DeliverOutput(MakeBuffer(2, 0, kOutputStreamId));
      }));
  host.DeliverOutput(MakeBuffer(1, 0, kOutputStreamId));
  hal->AddResult(nullptr);  // a further breach, which dumps the recording again

  // The module's dumps are numbered from 1, each line carrying its dump's number.
  std::vector<std::string> numbers;
  for (const LogLine& line : log.CheckLines()) {
    std::istringstream words(line.message);
    std::string marker, module, dump;
    words >> marker >> module >> dump;
    if (marker == "zelk-rec:" && (numbers.empty() || numbers.back() != dump)) {
      numbers.push_back(dump);
    }
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"1", "2"}));
  std::vector<std::string> seen = OutsideLockEvents(LastDumpEvents(log.CheckLines()));
  if (!seen.empty() && seen.front() == "top set-callbacks") seen.erase(seen.begin());
  EXPECT_EQ(seen, (std::vector<std::string>{"top output 1", "in-output output 2",
                                            "in-output output-end", "top output-end"}));
}

// A dump made while an output is delivered holds the output and everything up to the dump, and
// loses nothing: the output's end has not happened yet.
TEST_F(HostChecksTest, ADumpDuringADeliveryLosesNothing) {
  Configure(4);
  ON_CALL(*client, DeliverBuffers(_, _))
      .WillByDefault(::testing::Invoke([this](zelk::StreamBuffer, zelk::StreamBuffer output) {
        EXPECT_EQ(hal->ReturnBuff(output), 0);
        hal->AddResult(nullptr);  // a breach, which dumps the recording
      }));
  host.DeliverOutput(MakeBuffer(1, 0, kOutputStreamId));

  const std::vector<std::string> headers = DumpHeaders(log.CheckLines());
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_NE(headers[0].find(" lost 0 "), std::string::npos) << headers[0];
  std::vector<std::string> seen = OutsideLockEvents(DumpedEvents(log.CheckLines()));
  if (!seen.empty() && seen.front() == "top set-callbacks") seen.erase(seen.begin());
  EXPECT_EQ(seen, (std::vector<std::string>{"top output 1", "in-output return-buff 1"}));
}

// More outputs given back inside one delivery than their ring holds: the output's end still
// comes last, after all of them, and nothing that the ring still holds is lost. Configured, the
// module's own Start comes between them and the end; without streams, nothing does. With 511
// given back, the ring has just come round to the slot the output took for its end: the end
// takes a slot of its own, which an event after it does not overwrite.
struct OutputEndCase {
  const char* name;
  bool configured;
  int32_t given_back;
  bool event_after;
};

class OutputEndTest : public HostChecksTest, public ::testing::WithParamInterface<OutputEndCase> {};

TEST_P(OutputEndTest, AnOutputsEndAfterItsRingCameRoundComesLast) {
  const OutputEndCase& c = GetParam();
  Configure(4);
  if (!c.configured) {
    ASSERT_EQ(hal->Delete(), 0);
  }
  ON_CALL(*client, DeliverBuffers(_, _))
      .WillByDefault(::testing::Invoke([this, &c](zelk::StreamBuffer, zelk::StreamBuffer) {
        for (int32_t i = 0; i < c.given_back; ++i) {
          EXPECT_EQ(hal->ReturnBuff(MakeBuffer(1000 + i, 0, kOutputStreamId)), 0);
        }
      }));
  host.DeliverOutput(MakeBuffer(1, 0, kOutputStreamId));
  if (c.event_after) {
    EXPECT_EQ(hal->ReturnBuff(MakeBuffer(9999, 0, kOutputStreamId)), 0);
  }
  hal->AddResult(nullptr);  // a breach, which dumps the recording

  const std::vector<std::string> headers = DumpHeaders(log.CheckLines());
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_NE(headers[0].find(" lost 0 "), std::string::npos) << headers[0];
  std::vector<std::string> last = {"in-output return-buff " + std::to_string(999 + c.given_back),
                                   "top output-end"};
  if (c.event_after) last.push_back("top return-buff 9999");
  const std::vector<std::string> seen = OutsideLockEvents(DumpedEvents(log.CheckLines()));
  ASSERT_GE(seen.size(), last.size());
  EXPECT_EQ(
      std::vector<std::string>(seen.end() - static_cast<std::ptrdiff_t>(last.size()), seen.end()),
      last);
}

INSTANTIATE_TEST_SUITE_P(Module, OutputEndTest,
                         ::testing::Values(OutputEndCase{"Configured", true, 2048, false},
                                           OutputEndCase{"WithoutStreams", false, 2048, false},
                                           OutputEndCase{"RingJustRound", false, 511, true}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A module made after another has gone (and so, likely, with that one's checks state, which
// counts the outputs and the events outside the buffer lock) numbers its events from 0: its
// first dump loses nothing and starts at the first event.
TEST_F(HostChecksTest, AModuleAfterAnotherNumbersItsEventsFromTheStart) {
  Configure(4);
  for (int32_t id = 1; id <= 3; ++id) host.DeliverOutput(MakeBuffer(id, 0, kOutputStreamId));
  EXPECT_EQ(hal->ReturnBuff(MakeBuffer(9, 0, kOutputStreamId)), 0);
  ASSERT_EQ(hal->Delete(), 0);
  hal = new recorder::CameraHal(&host);
  hal->SetCallbacks(client);
  EXPECT_EQ(hal->ReturnBuff(MakeBuffer(10, 0, kOutputStreamId)), 0);
  log.Clear();
  hal->AddResult(nullptr);  // a breach, which dumps the recording

  const std::vector<std::string> headers = DumpHeaders(log.CheckLines());
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_NE(headers[0].find(" events 2 first 0 lost 0 "), std::string::npos) << headers[0];
  const std::vector<std::string> events = DumpedEvents(log.CheckLines());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(EventWords(events[0])[0], "0") << events[0];
  EXPECT_EQ(OutsideLockEvents(events),
            (std::vector<std::string>{"top set-callbacks", "top return-buff 10"}));
}

// Before the module's first host call that the checks see (which starts their clock; an
// output's give-back is not one) every event reads the clock itself: none has a time of 0, the
// first on its thread or a later one.
TEST_F(HostChecksTest, EventsBeforeTheFirstHostCallAreTimed) {
  const int64_t before = CoarseNow();
  for (int32_t id = 1; id <= 3; ++id) {
    EXPECT_EQ(hal->ReturnBuff(MakeBuffer(id, 0, kOutputStreamId)), 0);
  }
  hal->AddResult(nullptr);  // a breach, which dumps the recording
  const int64_t after = CoarseNow();

  const std::vector<std::string> events = DumpedEvents(log.CheckLines());
  ASSERT_EQ(events.size(), 4u);
  // By the monotonic clock, between the test's own readings (the fixture's registration a
  // little before).
  for (const std::string& event : events) {
    const std::vector<std::string> words = EventWords(event);
    ASSERT_GE(words.size(), 2u) << event;
    const int64_t time = std::stoll(words[1]);
    EXPECT_GE(time, before - 1'000'000'000) << event;
    EXPECT_LE(time, after) << event;
  }
}

// The kind of each dumped event, in the dump's order.
std::vector<std::string> KindsOf(const std::vector<std::string>& events) {
  std::vector<std::string> kinds;
  for (const std::string& event : events) {
    std::istringstream fields(event.substr(event.find("zelk-rec:") + 9));
    // The module, the dump's and the line's numbers, then the event's number, time, thread and
    // where it was made.
    std::string field;
    for (int skipped = 0; skipped < 7; ++skipped) fields >> field;
    fields >> field;
    kinds.push_back(field);
  }
  return kinds;
}

// Every entry point the host and the camera call is recorded as its own event, in the order of
// the calls, and so is each Start the module runs itself: a replay drives the host's Starts and
// waits for the module's own.
TEST_F(HostChecksTest, ADumpHoldsEachCallInTheOrderItWasMade) {
  Configure(1);
  EXPECT_EQ(hal->Start(), 0);  // the host's own: nothing is ready
  HandIn(7, 700);
  ResultFor(700);  // the module's own Start submits frame 7
  ServeRequest(101);
  hal->AddResult(nullptr);  // a breach, which dumps the recording

  const std::vector<std::string> kinds = KindsOf(DumpedEvents(log.CheckLines()));
  // The fixture's client and Configure's Create with its two stream creations come first.
  EXPECT_THAT(kinds, ElementsAre("set-callbacks", "create", "host-call", "host-call", "start",
                                 "process", "result", "start", "host-call", "fetch", "give-back",
                                 "host-call", "output", "start", "output-end"));
}

// A module over a host and a client of its own, configured for bursts of one.
struct NestedLink {
  ::testing::NiceMock<MockCameraContext> host;
  android::sp<::testing::NiceMock<MockClient>> client = new ::testing::NiceMock<MockClient>();
  android::sp<recorder::CameraHal> hal = new recorder::CameraHal(&host);
  void Configure() {
    hal->SetCallbacks(client);
    const android::CameraMetadata meta = MakeStaticMeta(DefaultFormatsMap());
    ASSERT_EQ(hal->Create(kSourceStreamId, MakeParam(kYuv), MakeParam(kBlob), 9, 1, &meta, nullptr),
              kOutputStreamId);
  }
  void AddFrame(int32_t id, int64_t timestamp) {
    zelk::StreamBuffer buffer = MakeBuffer(id, timestamp);
    zelk::StreamBuffer unused{};
    hal->Process(buffer, unused);
    const android::CameraMetadata result = MakeResult(timestamp, id);
    hal->AddResult(&result);
  }
  // The module as its dump lines name it.
  std::string Name() const {
    char text[32];
    std::snprintf(text, sizeof(text), "%p", static_cast<const void*>(hal.get()));
    return text;
  }
};

// The `where` of each event of the module named `module` that its frames make, as "kind where"
// (and a host call's own name): its adds, Starts, submissions, outputs and their ends, and its
// outputs given back.
std::vector<std::string> FrameEventsOf(const std::vector<std::string>& events,
                                       const std::string& module) {
  std::vector<std::string> found;
  for (const std::string& event : events) {
    if (event.find(" " + module + " ") == std::string::npos) continue;
    const std::vector<std::string> words = EventWords(event);
    if (words.size() < 5) continue;
    const std::string& kind = words[4];
    // Create's stream creations are left out.
    const bool call = kind == "host-call" && words.size() > 5 && words[5].rfind("Create", 0) != 0;
    if (call || kind == "process" || kind == "result" || kind == "start" || kind == "output" ||
        kind == "output-end" || kind == "return-buff") {
      found.push_back(kind + " " + words[3] + (call ? " " + words[5] : ""));
    }
  }
  return found;
}

// One thread, ten calls deep: a module's submission delivers the next module's output, and a
// delivery hands the next module a frame, which it submits; the first module starts with either.
// An event names the call it was made inside, and a host call's own event its call; deeper than
// the eight innermost calls a thread keeps, an event names the eighth, and once the calls have
// returned it is made at the top again.
class NestedCallsTest : public HostChecksTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NestedCallsTest, EventsNestedDeeperThanTheKeptCallsNameTheEighth) {
  constexpr size_t kLinks = 11;
  constexpr size_t kKeptCalls = 8;
  const bool first_submits = GetParam();
  // Whether module k is handed a frame (which it submits) rather than an output.
  const auto submits = [first_submits](size_t k) { return (k % 2 == 0) == first_submits; };
  std::vector<std::unique_ptr<NestedLink>> links;
  for (size_t k = 0; k < kLinks; ++k) {
    links.push_back(std::make_unique<NestedLink>());
    ASSERT_NO_FATAL_FAILURE(links.back()->Configure());
  }
  for (size_t k = 0; k + 1 < kLinks; ++k) {
    NestedLink* next = links[k + 1].get();
    const auto enter_next = [next, k, &submits] {
      if (submits(k + 1)) {
        next->AddFrame(static_cast<int32_t>(k), 1000 + static_cast<int64_t>(k));
      } else {
        next->host.DeliverOutput(MakeBuffer(500, 0, kOutputStreamId));
      }
    };
    if (submits(k)) {
      ON_CALL(links[k]->host, OnSubmitReprocRequest(_, _, _))
          .WillByDefault(Invoke([enter_next](auto...) {
            enter_next();
            return 0;
          }));
    } else {
      ON_CALL(*links[k]->client, DeliverBuffers(_, _))
          .WillByDefault(
              Invoke([enter_next](zelk::StreamBuffer, zelk::StreamBuffer) { enter_next(); }));
    }
  }
  if (submits(0)) {
    links[0]->AddFrame(1, 100);
  } else {
    links[0]->host.DeliverOutput(MakeBuffer(500, 0, kOutputStreamId));
  }
  EXPECT_EQ(links[0]->hal->ReturnBuff(MakeBuffer(99, 0, kOutputStreamId)), 0);
  for (auto& link : links) link->hal->AddResult(nullptr);  // a breach, which dumps each ring

  const std::vector<std::string> events = DumpedEvents(log.CheckLines());
  // The call `depth` deep: a submission where the module that made it submits.
  const auto where = [&submits, kKeptCalls](size_t depth) -> std::string {
    if (depth == 0) return "top";
    return submits(std::min(depth, kKeptCalls) - 1) ? "in-SubmitReprocRequest" : "in-output";
  };
  // Module k's events are made k calls deep (its own submission's event once that call has
  // returned, its own Start inside its output's delivery); its submission is the (k+1)-th call,
  // named none deeper than the kept calls.
  for (size_t k = 0; k < kLinks; ++k) {
    const std::string call = k + 1 <= kKeptCalls ? " SubmitReprocRequest" : " none";
    std::vector<std::string> expected =
        submits(k) ? std::vector<std::string>{"process " + where(k), "result " + where(k),
                                              "start " + where(k), "host-call " + where(k) + call}
                   : std::vector<std::string>{"output " + where(k), "start " + where(k + 1),
                                              "output-end " + where(k)};
    if (k == 0) expected.push_back("return-buff top");
    EXPECT_EQ(FrameEventsOf(events, links[k]->Name()), expected) << "module " << k;
  }
}

INSTANTIATE_TEST_SUITE_P(FirstCall, NestedCallsTest, ::testing::Bool(), [](const auto& tested) {
  return tested.param ? "Submission" : "Delivery";
});

// The words of each event of `events` from where it was made on: where, kind, fields.
std::vector<std::string> Bodies(const std::vector<std::string>& events) {
  std::vector<std::string> bodies;
  for (const std::string& event : events) {
    const std::vector<std::string> words = EventWords(event);
    std::string body;
    for (size_t i = 3; i < words.size(); ++i) body += (body.empty() ? "" : " ") + words[i];
    bodies.push_back(body);
  }
  return bodies;
}

// Each event prints the fields of its kind, as the module was handed them: the buffers' and the
// result's, Create's, and each host call's status and the stream it made.
TEST_F(HostChecksTest, EachEventPrintsTheFieldsOfItsKind) {
  zelk::StreamBuffer buffer = MakeBuffer(7, 700, 2);
  buffer.fence = 5;
  CreateAgain(1);
  zelk::StreamBuffer unused{};
  hal->Process(buffer, unused);
  ResultFor(700);
  zelk::StreamBuffer input{};
  host.FetchInput(input);
  host.GiveBackInput(input);
  zelk::StreamBuffer output = MakeBuffer(101, 900, kOutputStreamId);
  output.fence = 6;
  host.DeliverOutput(output);
  output.fence = 8;
  EXPECT_EQ(hal->ReturnBuff(output), 0);
  hal->AddResult(nullptr);  // a breach, which dumps the recording

  // The header names Create's parameters: the source stream, both formats, the output
  // argument and the burst size.
  const std::vector<std::string> headers = DumpHeaders(log.CheckLines());
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_THAT(headers[0],
              ::testing::EndsWith(" clock monotonic-coarse create 7 640 480 35 640 480 33 9 1"));
  // Each is timed, by a clock that does not go back.
  const std::vector<std::string> events = DumpedEvents(log.CheckLines());
  long long last = 1;
  for (const std::string& event : events) {
    const long long time = std::stoll(EventWords(event).at(1));
    EXPECT_GE(time, last) << event;
    last = time;
  }
  // The mock host makes streams 21 and 22; the result holds four entries.
  EXPECT_THAT(Bodies(events),
              ElementsAre("top set-callbacks", "top create source 7 arg 9 burst 1",
                          "top host-call CreateInputReprocStream status 0 value 21 elapsed 0",
                          "top host-call CreateOutputReprocStream status 0 value 22 elapsed 0",
                          "top process id 7 ts 700 stream 2 fence 5",
                          "top result ts 700 has-ts 1 entries 4", "top start",
                          "top host-call SubmitReprocRequest status 0 value 0 elapsed 0",
                          "top fetch", "top give-back id 7 ts 700 stream 2 fence 5",
                          "top host-call ReturnHostBuffer status 0 value 0 elapsed 0",
                          "top output id 101 ts 900 stream 22 fence 6", "in-output start",
                          "top output-end", "top return-buff id 101 ts 900 stream 22 fence 8"));
}

// Each event names the thread that made it: threads with odd and even ids, each giving back an
// output of its own.
TEST_F(HostChecksTest, EachEventNamesTheThreadThatMadeIt) {
  Configure(1);
  std::vector<pid_t> threads;
  bool odd = false;
  bool even = false;
  for (int32_t id = 1; id <= 64 && !(odd && even); ++id) {
    pid_t thread = 0;
    std::thread giver([this, id, &thread] {
      thread = gettid();
      EXPECT_EQ(hal->ReturnBuff(MakeBuffer(id, 0, kOutputStreamId)), 0);
    });
    giver.join();
    threads.push_back(thread);
    (thread % 2 == 0 ? even : odd) = true;
  }
  ASSERT_TRUE(odd && even);
  hal->AddResult(nullptr);  // a breach, which dumps the recording

  size_t named = 0;
  for (const std::string& event : DumpedEvents(log.CheckLines())) {
    const std::vector<std::string> words = EventWords(event);
    if (words.size() < 7 || words[4] != "return-buff") continue;
    const size_t giver = static_cast<size_t>(std::stoi(words[6])) - 1;
    ASSERT_LT(giver, threads.size()) << event;
    EXPECT_EQ(words[2], std::to_string(threads[giver])) << event;
    ++named;
  }
  EXPECT_EQ(named, threads.size());
}

}  // namespace
}  // namespace zelk::testing
