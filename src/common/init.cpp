#include "common/init.h"

#include "common/archive.h"
#include "common/log.h"
#include "common/options.h"

namespace talvex::common {

void Init() {
  SetLevel(Level::Info);  // console only until log.txt is open
  LoadOptions();
  LoadInternals();
  SetLevel(GetOptions()->TypeLog);
  OpenLogFile();
}

}  // namespace talvex::common
