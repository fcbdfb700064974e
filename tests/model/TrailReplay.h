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
// deletion as the trail says. Every buffer has the trail's identity (and stream) and a
// timestamp apart from it; the camera gives records back changed in every field but the
// identity. The host keeps a mirror of pairing from what it handed in. Judges what the module
// did by the properties of verify/burst.pml:
//   P1 every request is served with the buffer of the frame whose result it carries, with the
//      parts the host handed over for that pairing
//   P2 no input goes back to the host while the camera holds it
//   P3 no buffer goes back twice
//   P4 no buffer goes back that the host never handed in, or to another stream than its own
//   P5 no output is lost (the model's camera, with a bounded pool, waits for ever on it)
//   P6 no accepted request finds its input gone (unless a failed Delete returned it), none
//      accepted after Delete waits at the end, and a later burst's first request (after a
//      Create if the streams are gone) fetches its own frame's buffer: nothing stays queued
//   P7 every buffer queued for a request goes back to the host, unless the camera still holds
//      it or its request still waits for a camera that goes on
//   P8 where the trail ends with nothing moving: on a configured module no frame of a complete
//      burst (by the mirror) waits unsubmitted, and, Delete or not, the burst ends at the
//      output the host counts as its last
//   P9 a buffer replaced by another one for its pending frame goes back at once, and an input
//      given back goes back (unless an empty buffer of this configuration is still with the
//      camera)
//   P10 no add, Create or failed Delete submits before a burst's worth is ready
//   P11 a Create after a successful Delete succeeds
TrailVerdict ReplayTrail(const Trail& trail);

}  // namespace zelk::model
