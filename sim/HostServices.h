#pragma once

#include "sim/camera/BufferStore.h"
#include "sim/faults/FaultPlan.h"
#include "sim/report/BufferAccount.h"
#include "sim/report/Latency.h"
#include "sim/report/RunStats.h"
#include "sim/report/Trace.h"

namespace zelk::sim {

// What the parts of the host share during one run. The scenario owns each of these and keeps
// them alive until every part that holds this record has stopped.
struct HostServices {
  BufferStore& store;
  BufferAccount& account;
  RunStats& stats;
  LatencyRecorder& latency;
  Trace& trace;
  Faults& faults;
};

}  // namespace zelk::sim
