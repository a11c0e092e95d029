#pragma once

namespace talvex::common {

// Start-up of the logger, the options and the archive: console logging at
// info, options.json, storage.dat, the level from TypeLog, then log.txt.
void Init();

}  // namespace talvex::common
