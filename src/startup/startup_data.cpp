#include "startup/startup_data.h"

#include <iostream>
#include <vector>

#include "datastore/catalogue.h"
#include "datastore/environments.h"
#include "datastore/tables.h"
#include "datastore/upgrade.h"
#include "import/zep_conversion.h"
#include "platform/files.h"
#include "process/settings.h"
#include "process/tasks.h"

namespace startup {

void prepareData() {
  auto s = process::SETTINGS();
  std::string ac = s->text("acPath");
  // Tables named without a directory are opened in the data directory.
  datastore::configureTables(ac, s->config.get("syncOnCommit").tryBool().value_or(true));
  datastore::installEnvPathResolver();
  datastore::GENINDEXMAPPING();
  datastore::GENDBSTRUCTS();
  datastore::prepareSystemData(ac);
  // A restore whose swap of directories the end of the last run cut short
  // is finished or undone before the environments are listed.
  platform::finishInterruptedExchanges(ac);
  datastore::ENVSCAN();
  datastore::GENDEFAULTDB();

  std::vector<process::Value> rebuilds, conversions;
  process::Value envs = datastore::ENVLIST();
  for (const process::Value& env : envs.asList()) {
    std::string id = env.get("envId").asText();
    std::string dir = datastore::ENVPATH(id);
    if (datastore::prepareEnvironmentData(dir)) {
      std::cout << "Rebuilding indexes for environment " << env.get("envName").asText() << std::endl;
      rebuilds.push_back(datastore::startRebuildIndexTask(id, "sys"));
    }
    // Earlier-generation data is converted once the rebuilds started so
    // far have ended.
    if (import::ISZEPDATA(dir)) conversions.push_back(import::startZepConversionTask(dir, rebuilds));
  }
  // With one environment this waits for its rebuild and its conversion;
  // further environments go on in the background after start-up.
  process::TASKWAIT(rebuilds, false);
  process::TASKWAIT(conversions, false);
}

void closeThreadTables() { datastore::closeAllTables(); }

}  // namespace startup
