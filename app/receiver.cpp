/*
 * Fills the caller's ChainSetup in place through three builders, one per member.
 */
#include "app/receiver.h"

namespace quillon {

void BuildChainSetup(ChainSetup& setup) {
  DesignChannelFilter(setup.Filter);
  BuildDspTables(setup.Tables);
  BuildSyncReferences(setup.Refs);
}

}  // namespace quillon
