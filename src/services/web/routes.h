#pragma once
#include <memory>

#include "services/web/router.h"

namespace talvex::web {

// The root route table with the CORS step, built anew by each start of the
// web service (routes.cpp holds every row, in order).
std::shared_ptr<const RouteTable> BuildRouteTable();

}  // namespace talvex::web
