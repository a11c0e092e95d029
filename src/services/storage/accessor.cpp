/*
 * Creates the single store accessor on first call, chosen by the StorageDriver option, under a
 * mutex; later calls return that same instance.
 */
#include "services/storage/accessor.h"

#include <memory>
#include <mutex>

#include "common/log.h"
#include "common/options.h"
#include "services/storage/sqlite/accessor.h"

namespace talvex::storage {

namespace {
std::mutex mutex;                    // guards instance
std::unique_ptr<Accessor> instance;  // lives until the process ends
}  // namespace

Accessor& GetAccessor() {
  std::lock_guard lock(mutex);
  // The driver is read only once, at creation.
  if (instance) return *instance;
  if (common::GetOptions()->StorageDriver == "sqlite") {
    instance = std::make_unique<sqlite::SqliteAccessor>();
  } else {
    common::LogPanic("unknown storage driver");
  }
  common::LogInfo("accessor loaded {} driver", instance->GetDescription());
  return *instance;
}

}  // namespace talvex::storage
