#pragma once

// The hooks through which the module tells the host checks what it does. The checking build
// (ZELK_CHECKING) gets the real ones; every other build gets empty inline functions that the
// compiler removes, so the module's code is the same in both.
#include "recorder/checks/HookKinds.h"

#if defined(ZELK_CHECKING)
#include "recorder/checks/CheckHooks.h"
#else
#include "recorder/checks/NoHooks.h"
#endif
