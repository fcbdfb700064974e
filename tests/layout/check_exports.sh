#!/usr/bin/env bash
# The module's exported members are those of its published interface: the constructor and
# destructor, the module operations, output delivery, client registration, the format check,
# the buffer add, the stream callbacks and the input return. The helpers behind them stay inside
# the library.
#   check_exports.sh path/to/libzelk_camera_hal.so
set -euo pipefail
library=$1

expected=$(sort <<'LIST'
AddBuff(zelk::StreamBuffer)
AddResult(void const*)
CameraHal(zelk::recorder::IPostProcCameraContext*)
ClearCallbacks()
Create(int, zelk::recorder::ReprocParam const&, zelk::recorder::ReprocParam const&, unsigned int, unsigned int, void const*, void const*)
Delete()
DeliverBuffers(zelk::StreamBuffer, zelk::StreamBuffer)
GetCapabilities(zelk::recorder::ReprocCaps*)
GetInputBuffer(zelk::StreamBuffer&)
Process(zelk::StreamBuffer&, zelk::StreamBuffer&)
SetCallbacks(android::sp<zelk::recorder::IReprocessCallbacks> const&)
ReprocessCallback(int, zelk::StreamBuffer)
ReturnAllInputBuffers()
ReturnBuff(zelk::StreamBuffer)
ReturnInputBuffer(zelk::StreamBuffer&)
Start()
Stop()
ValidateInput(android::CameraMetadata const&, zelk::recorder::ReprocParam const&, zelk::recorder::ReprocParam const&)
~CameraHal()
LIST
)
exported=$(nm -DC --defined-only "$library" | sed -n 's/^[0-9a-f]* [TW] zelk::recorder::CameraHal:://p' |
  sort -u)

if [ "$exported" != "$expected" ]; then
  echo "exported CameraHal members differ from the expected list (< expected, > exported):"
  diff <(echo "$expected") <(echo "$exported") || true
  exit 1
fi
echo "exported CameraHal members: $(echo "$exported" | wc -l), as expected"
