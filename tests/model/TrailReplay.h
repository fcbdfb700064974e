#pragma once

#include <string>
#include <vector>

#include "tests/model/TrailSequence.h"

namespace zelk::model {

// What a replay of a trail on the module showed.
struct TrailVerdict {
  // Every time the module broke one of the protocol's properties, as "P<n> after
  // '<operation>': <what happened>", in the order they happened.
  std::vector<std::string> breaches;
  // Operations of the trail that the camera or client of the replay could not take, because
  // the module brought them to another state than the model did (e.g. no request to fetch
  // for); these are skipped.
  std::vector<std::string> skipped;
  size_t steps = 0;  // operations run on the module, Create and SetCallbacks included
};

// Creates a module configured with the trail's burst size and a registered client, then plays
// the trail's operations on it through ModuleHarness, answering each submission and stream
// deletion as the trail says. Every buffer has the trail's identity and a timestamp apart from
// it; the camera gives records back changed in every field but the identity. Judges what the
// module did by the properties of verify/burst.pml:
//   P1 every request is served with its own frame's buffer
//   P2 no input goes back to the host while the camera holds it
//   P3 no buffer goes back twice
//   P4 no buffer goes back that the host never handed in
//   P5 no output is lost (the model's camera, with a bounded pool, waits for ever on it)
//   P6 no accepted request finds its input gone (unless a failed Delete returned it), and none
//      accepted after Delete waits at the end
//   P7 every input queued for a request goes back to the host, unless the camera still holds
//      it or its request still waits for a camera that goes on
//   P8 where the trail ends with nothing moving on a configured module: no frame of a complete
//      burst waits unsubmitted, and the burst ends at the output the host counts as its last
TrailVerdict ReplayTrail(const Trail& trail);

}  // namespace zelk::model
