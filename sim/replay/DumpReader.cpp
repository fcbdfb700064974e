#include "sim/replay/DumpReader.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace zelk::replay {

namespace {

constexpr char kMarker[] = "zelk-rec:";

// The order must follow the enumerators of Kind, since ParseKind and KindName convert between
// index and enumerator by a cast.
constexpr const char* kKindNames[] = {
    "create",        "delete",          "process",  "result",     "start",
    "fetch",         "give-back",       "output",   "output-end", "return-buff",
    "set-callbacks", "clear-callbacks", "host-call"};
constexpr size_t kKinds = sizeof(kKindNames) / sizeof(kKindNames[0]);

// Serves both the "in-<call>" places and the call name of a host-call event, so a name missing
// here is refused in either position.
constexpr const char* kHostCalls[] = {"CreateInputReprocStream", "CreateOutputReprocStream",
                                      "SubmitReprocRequest", "ReturnHostBuffer",
                                      "DeleteReprocStream"};

// The words of one line, read one after the other; any failure names what was wanted.
class Words {
 public:
  // Splits at any whitespace, so the leading space that TakeLine leaves on a body does no harm.
  explicit Words(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    while (in >> word) words_.push_back(word);
  }
  bool Done() const { return next_ >= words_.size(); }
  bool Word(std::string* word) {
    if (Done()) return false;
    *word = words_[next_++];
    return true;
  }
  bool Expect(const char* literal) {
    std::string word;
    return Word(&word) && word == literal;
  }
  // Takes a whole word as a decimal number that fits T. A failed read has still used up its word,
  // so callers give up at the first failure.
  template <typename T>
  bool Integer(T* value) {
    std::string word;
    if (!Word(&word) || word.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // Negative words go through the signed parser and the rest through the unsigned one, so that
    // the full range of uint64_t can be read. With an unsigned T the minimum is 0, so "-5" is
    // refused.
    if (word[0] == '-') {
      const long long parsed = std::strtoll(word.c_str(), &end, 10);
      if (errno != 0 || *end != '\0' || parsed < static_cast<long long>(Min<T>()) ||
          parsed > static_cast<long long>(Max<T>()))
        return false;
      *value = static_cast<T>(parsed);
      return true;
    }
    // Keeps out a leading "+", which strtoull would accept.
    if (word[0] < '0' || word[0] > '9') return false;
    const unsigned long long parsed = std::strtoull(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed > static_cast<unsigned long long>(Max<T>()))
      return false;
    *value = static_cast<T>(parsed);
    return true;
  }
  // "name value" for a field the line must hold.
  template <typename T>
  bool Field(const char* name, T* value) {
    return Expect(name) && Integer(value);
  }

 private:
  template <typename T>
  static constexpr T Min() {
    return std::numeric_limits<T>::min();
  }
  template <typename T>
  static constexpr T Max() {
    return std::numeric_limits<T>::max();
  }
  std::vector<std::string> words_;
  size_t next_ = 0;
};

bool ParseKind(const std::string& word, Kind* kind) {
  for (size_t i = 0; i < kKinds; ++i) {
    if (word == kKindNames[i]) {
      *kind = static_cast<Kind>(i);
      return true;
    }
  }
  return false;
}

bool ParseWhere(const std::string& word, Event* event) {
  if (word == "top") {
    event->where = Where::kTop;
    return true;
  }
  if (word == "in-output") {
    event->where = Where::kInOutput;
    return true;
  }
  for (const char* call : kHostCalls) {
    if (word == std::string("in-") + call) {
      event->where = Where::kInHostCall;
      event->inside_call = call;
      return true;
    }
  }
  return false;
}

// Reads the labelled fields in the fixed order of each kind. It does not look at what follows
// them; ParseEvent does that with Done().
bool ParseFields(Words& words, Event* event) {
  switch (event->kind) {
    case Kind::kCreate:
      return words.Field("source", &event->source_stream) &&
             words.Field("arg", &event->output_arg) && words.Field("burst", &event->burst_size);
    case Kind::kProcess:
    case Kind::kGiveBack:
    case Kind::kOutput:
    case Kind::kReturnBuff:
      return words.Field("id", &event->buffer_id) && words.Field("ts", &event->timestamp) &&
             words.Field("stream", &event->stream_id) && words.Field("fence", &event->fence);
    case Kind::kResult:
      return words.Field("ts", &event->timestamp) && words.Field("has-ts", &event->has_timestamp) &&
             event->has_timestamp >= 0 && event->has_timestamp <= 2 &&
             words.Field("entries", &event->entries);
    case Kind::kHostCall: {
      if (!words.Word(&event->call)) return false;
      bool known = false;
      for (const char* call : kHostCalls) known = known || event->call == call;
      return known && words.Field("status", &event->status) &&
             words.Field("value", &event->value) && words.Field("elapsed", &event->elapsed_ns);
    }
    // The remaining kinds carry no fields, so an extra word after one of them fails the Done()
    // check in ParseEvent.
    default:
      return true;
  }
}

// "<seq> <time> <thread> <where> <kind> <fields>"; an error text, or empty.
std::string ParseEvent(const std::string& body, Event* event) {
  Words words(body);
  std::string where;
  std::string kind;
  if (!words.Integer(&event->seq) || !words.Integer(&event->time_ns) ||
      !words.Integer(&event->thread) || !words.Word(&where) || !words.Word(&kind)) {
    return "an event line needs a number, a time, a thread, a place and a kind";
  }
  if (!ParseWhere(where, event)) return "unknown place '" + where + "'";
  if (!ParseKind(kind, &event->kind)) return "unknown event '" + kind + "'";
  if (!ParseFields(words, event) || !words.Done()) {
    return "the fields of a " + kind + " event are not as they should be";
  }
  return "";
}

std::string ParseHeader(const std::string& body, Dump* dump) {
  Words words(body);
  int version = 0;
  if (!words.Expect("begin")) return "the dump's first line is not its header";
  if (!words.Field("version", &version)) return "the header has no format version";
  // Checked before the other fields, so that a dump in another format is reported by its version
  // and not as a malformed header.
  if (version != kDumpVersion) {
    return "format version " + std::to_string(version) + "; this zelk-replay reads version " +
           std::to_string(kDumpVersion);
  }
  // The event count and the clock are read only to check the header's shape. The number of events
  // is verified against the end line instead.
  uint64_t events = 0;
  std::string clock;
  if (!words.Expect("build") || !words.Word(&dump->build) || !words.Expect("reason") ||
      !words.Word(&dump->reason) || !words.Field("events", &events) ||
      !words.Field("first", &dump->first) || !words.Field("lost", &dump->lost) ||
      !words.Field("capacity", &dump->capacity) || !words.Expect("clock") || !words.Word(&clock)) {
    return "the header is not as it should be";
  }
  // The create part is optional: a header that stops here is valid and leaves dump->create as it
  // was.
  if (words.Done()) return "";
  // Filled apart from the dump, so that dump->create is set only once all nine numbers have been
  // read and nothing follows them.
  CreateParams create;
  if (!words.Expect("create") || !words.Integer(&create.source_stream) ||
      !words.Integer(&create.input_width) || !words.Integer(&create.input_height) ||
      !words.Integer(&create.input_format) || !words.Integer(&create.output_width) ||
      !words.Integer(&create.output_height) || !words.Integer(&create.output_format) ||
      !words.Integer(&create.output_arg) || !words.Integer(&create.burst_size) || !words.Done()) {
    return "the header's create parameters are not as they should be";
  }
  dump->create = create;
  return "";
}

// A dump being read: the lines so far, or the reason it was refused.
struct Partial {
  Dump dump;
  // The line number the dump must show next; it starts at 0, the header.
  uint64_t next_line = 0;
  // The first failure. Once it is set, TakeLine ignores further lines of this dump.
  std::string error;
  bool ended = false;
};

std::string At(size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

// One dump line, after the marker: "<module> <dump> <line> <body>".
void TakeLine(std::map<std::pair<std::string, uint32_t>, Partial>& open, DumpRead& read,
              size_t line_number, const std::string& rest) {
  Words words(rest);
  std::string module;
  uint32_t number = 0;
  uint64_t line = 0;
  if (!words.Word(&module) || !words.Integer(&number) || !words.Integer(&line)) {
    // Without these three words the line belongs to no known dump, so the error goes straight to
    // the result and no Partial is touched.
    read.errors.push_back(At(line_number, "a recording line without its module, dump and line"));
    return;
  }
  std::istringstream in(rest);
  std::string skip;
  in >> skip >> skip >> skip;
  std::string body;
  std::getline(in, body);
  Partial& partial = open[{module, number}];
  // Keeps the first error as the one reported, and leaves a completed dump unchanged if its module
  // and number turn up again.
  if (!partial.error.empty() || partial.ended) return;
  const std::string where = "dump " + std::to_string(number) + " of module " + module;
  // Catches repeated and reordered lines as well as missing ones, since only the exact next number
  // is accepted.
  if (line != partial.next_line) {
    partial.error = At(line_number, where + ": line " + std::to_string(line) + " where line " +
                                        std::to_string(partial.next_line) +
                                        " belongs: lines are missing (a truncated log?)");
    return;
  }
  ++partial.next_line;
  Dump& dump = partial.dump;
  if (line == 0) {
    dump.module = module;
    dump.number = number;
    dump.first_line = line_number;
    const std::string error = ParseHeader(body, &dump);
    if (!error.empty()) partial.error = At(line_number, where + ": " + error);
    return;
  }
  Words first(body);
  std::string word;
  // An event body starts with its sequence number, so the word "end" cannot be mistaken for an
  // event.
  if (first.Word(&word) && word == "end") {
    uint64_t count = 0;
    // "end 3" is accepted only after exactly three events have been read.
    if (!first.Integer(&count) || !first.Done() || count != dump.events.size()) {
      partial.error = At(line_number, where + ": the end line does not match the " +
                                          std::to_string(dump.events.size()) + " events read");
      return;
    }
    partial.ended = true;
    dump.last_line = line_number;
    // Dumps are stored in the order of their end lines, which need not be the order of their
    // numbers.
    read.dumps.push_back(dump);
    return;
  }
  Event event;
  event.log_line = line_number;
  const std::string error = ParseEvent(body, &event);
  if (!error.empty()) {
    partial.error = At(line_number, where + ": " + error);
    return;
  }
  // Sequence numbers must rise but may leave gaps: 15 after 12 is accepted, a second 12 is not.
  if (!dump.events.empty() && event.seq <= dump.events.back().seq) {
    partial.error =
        At(line_number, where + ": event " + std::to_string(event.seq) + " out of order");
    return;
  }
  dump.events.push_back(std::move(event));
}

}  // namespace

const char* KindName(Kind kind) {
  const auto index = static_cast<size_t>(kind);
  return index < kKinds ? kKindNames[index] : "unknown";
}

DumpRead ReadDumps(const std::string& log) {
  DumpRead read;
  std::map<std::pair<std::string, uint32_t>, Partial> open;
  std::istringstream in(log);
  std::string text;
  size_t line_number = 0;
  while (std::getline(in, text)) {
    ++line_number;
    // The marker may stand anywhere in the line, so whatever prefix the log puts before it is
    // skipped.
    const size_t at = text.find(kMarker);
    if (at == std::string::npos) continue;
    TakeLine(open, read, line_number, text.substr(at + sizeof(kMarker) - 1));
  }
  // Only now is it certain that no end line will follow. The messages come in order of module and
  // dump number, after those TakeLine added directly.
  for (const auto& [key, partial] : open) {
    if (!partial.error.empty()) {
      read.errors.push_back(partial.error);
    } else if (!partial.ended) {
      // By now line_number is the last line of the log, the place where the end line was still
      // awaited.
      read.errors.push_back(At(line_number, "dump " + std::to_string(key.second) + " of module " +
                                                key.first +
                                                " has no end line: the log is cut short"));
    }
  }
  return read;
}

// An empty `module` means the only module in the log. `error` is written only when nothing is
// returned.
std::optional<Dump> PickDump(const DumpRead& read, const std::string& module, std::string* error) {
  std::set<std::string> modules;
  // Only complete dumps count, so a module whose dumps were all refused does not make the choice
  // ambiguous.
  for (const Dump& dump : read.dumps) modules.insert(dump.module);
  std::string chosen = module;
  if (chosen.empty()) {
    if (modules.size() > 1) {
      std::string names;
      for (const std::string& name : modules) names += " " + name;
      *error = "dumps of several modules (" + names.substr(1) + "): name one with --module";
      return std::nullopt;
    }
    if (modules.empty()) {
      *error = read.errors.empty() ? "the log holds no recording dump (zelk-rec: lines)"
                                   : "no readable dump: " + read.errors.front();
      return std::nullopt;
    }
    chosen = *modules.begin();
  }
  const Dump* last = nullptr;
  for (const Dump& dump : read.dumps) {
    // Picks the highest dump number, not the last position in the log: with dumps 2, 5 and 4 it
    // returns 5.
    if (dump.module == chosen && (last == nullptr || dump.number > last->number)) last = &dump;
  }
  if (last == nullptr) {
    *error = "no complete dump of module " + chosen;
    // Adds the errors that mention the module's name, so the message also tells why its dumps were
    // refused.
    for (const std::string& refused : read.errors) {
      if (refused.find(chosen) != std::string::npos) *error += ": " + refused;
    }
    return std::nullopt;
  }
  return *last;
}

}  // namespace zelk::replay
