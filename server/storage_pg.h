#pragma once

#include <memory>
#include <string>

#include "sql.h"

namespace vekt::backend {

// A PostgreSQL database reached by a libpq URL, through a pool of connections.
std::unique_ptr<SqlBackend> OpenPgBackend(const std::string& url, std::string& error);

}  // namespace vekt::backend
