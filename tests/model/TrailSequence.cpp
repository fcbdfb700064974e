/*
 * Turns the text of a trail into operations, one line at a time. ParseTrail skips blank and
 * comment lines, keeps the burst size and hands every other line to ParseOp, which matches its
 * first word against kForms, reads the numbers and then checks the host calls after the semicolon.
 * The first bad line ends the parse with no trail, so a caller never gets a partial one.
 */
#include "tests/model/TrailSequence.h"

#include <sstream>
#include <utility>

namespace zelk::model {

namespace {

struct Form {
  const char* word;
  TrailOp::Kind kind;
  int numbers;   // how many numbers follow the word
  int optional;  // how many more may follow
};

constexpr Form kForms[] = {
    {"process", TrailOp::Kind::kProcess, 2, 1},
    {"result", TrailOp::Kind::kResult, 2, 0},
    {"fetch", TrailOp::Kind::kFetch, 1, 0},
    {"giveback", TrailOp::Kind::kGiveBack, 1, 0},
    {"output", TrailOp::Kind::kOutput, 2, 0},
    {"returnbuff", TrailOp::Kind::kReturnBuff, 1, 0},
    {"clear", TrailOp::Kind::kClear, 0, 0},
    {"delete", TrailOp::Kind::kDelete, 0, 0},
    {"create", TrailOp::Kind::kCreate, 0, 0},
    {"start", TrailOp::Kind::kStart, 0, 0},
    {"setcallbacks", TrailOp::Kind::kSetCallbacks, 0, 0},
};

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  // For "  ab " first is 2 and the last non-space is 3, so the length is 3 - 2 + 1 = 2.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "return, submit accepted" -> {"return", "submit accepted"}
std::vector<std::string> Calls(const std::string& text) {
  std::vector<std::string> calls;
  std::istringstream in(text);
  std::string call;
  while (std::getline(in, call, ',')) {
    if (!Trim(call).empty()) calls.push_back(Trim(call));
  }
  return calls;
}

bool KnownCall(const std::string& call) {
  return call == "return" || call == "submit accepted" || call == "submit refused" ||
         call == "delete failed" || call == "delete partial";
}

std::optional<TrailOp> ParseOp(const std::string& line) {
  const size_t semicolon = line.find(';');
  // Without a semicolon the position is npos, and substr then takes the whole line.
  std::istringstream words(line.substr(0, semicolon));
  std::string word;
  words >> word;
  for (const Form& form : kForms) {
    if (word != form.word) continue;
    TrailOp op;
    op.kind = form.kind;
    op.text = Trim(line);
    if (form.numbers >= 1 && !(words >> op.first)) return std::nullopt;
    if (form.numbers >= 2 && !(words >> op.second)) return std::nullopt;
    if (form.optional >= 1 && (words >> op.stream) && (op.stream < 0 || op.stream > 1)) {
      return std::nullopt;
    }
    // A missing optional number leaves the stream failed, and the read below would then fail
    // whatever follows. Cleared, it finds the "x" of "process 1 2 x" and the line is refused.
    words.clear();
    std::string rest;
    if (words >> rest) return std::nullopt;
    if (semicolon != std::string::npos) op.calls = Calls(line.substr(semicolon + 1));
    for (const std::string& call : op.calls) {
      if (!KnownCall(call)) return std::nullopt;
    }
    return op;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Trail> ParseTrail(std::istream& in, const std::string& name, std::string* error) {
  Trail trail;
  trail.name = name;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    // Blank lines are tested first, so line[0] exists; a '#' after leading spaces starts no
    // comment.
    if (Trim(line).empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string word;
    words >> word;
    // "burst x" fails the read and falls through to ParseOp, which has no such form and refuses
    // it.
    if (word == "burst" && words >> trail.burst_size) continue;
    std::optional<TrailOp> op = ParseOp(line);
    if (!op) {
      *error = name;
      *error += ":" + std::to_string(number) + ": not an operation: ";
      *error += line;
      return std::nullopt;
    }
    trail.ops.push_back(std::move(*op));
  }
  // Catches "burst 0" as well as a missing line.
  if (trail.burst_size == 0) {
    *error = name + ": no \"burst N\" line";
    return std::nullopt;
  }
  return trail;
}

}  // namespace zelk::model
