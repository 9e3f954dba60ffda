#pragma once
// The process is stopping: set once when a stop is requested (signal, Ctrl-C,
// the stop file, no ping), read by long work (start-up reading, report
// scripts) so it ends early instead of holding the process up.
namespace process {

// Marks the process as stopping. Safe from any thread; never undone.
void requestStop();

// Whether a stop has been requested. Cheap: long loops may ask often.
bool stopRequested();

}  // namespace process
