#pragma once

// The library is built with hidden visibility; only what a host links against is exported.
#define ZELK_EXPORT __attribute__((visibility("default")))
// Members of an exported class that only the library itself calls.
#define ZELK_LOCAL __attribute__((visibility("hidden")))
