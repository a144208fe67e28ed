#pragma once

#include <memory>
#include <string>

#include "sql.h"

namespace vekt::backend {

// A SQLite database file in WAL mode. Reads use a small pool of connections; writes go through one
// writer connection that commits the writes waiting at that moment together (one sync for many
// requests), each in its own savepoint so that one failing write does not take others with it.
std::unique_ptr<SqlBackend> OpenSqliteBackend(const std::string& path, std::string& error);

// See PrepareProcess() in backend.h.
void PrepareSqliteForProcess();

}  // namespace vekt::backend
