#pragma once
// The swap of two paths for systems without a call that swaps two names in
// one step (Windows): three renames, with a marker that lets
// finishInterruptedExchanges() (files.h) complete or undo a swap the end of
// the process cut short.
#include <string>
#include <system_error>

namespace platform::detail {

// Swaps `a` and `b`: `b` aside to a parking name beside it (".<name of
// b>.exchange"), `a` to `b`, the parked one to `a`. Before the first rename
// a marker file beside `b` (".<name of b>.exchange-with", holding `a`'s
// path) is written through to the device; it goes once the swap is done.
std::error_code exchangeInSteps(const std::string& a, const std::string& b);

}  // namespace platform::detail
