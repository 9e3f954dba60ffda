#pragma once
// The data preparation of a settings load (catalogue, system table,
// environments, index rebuild and conversion tasks) and the close of a
// thread's tables after each request.

namespace startup {

// Steps 7 to 11 of the settings load: builds the catalogue, upgrades the
// users table and every environment, starts the rebuild and conversion
// tasks and waits as the start-up rules say.
void prepareData();

// Closes every table the calling thread has open.
void closeThreadTables();

}  // namespace startup
