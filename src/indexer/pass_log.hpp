#pragma once
// The asset pass's log: it watches how large the log beside the library grows over the pass's
// commits and folds it back into the library on a thread of its own once it outgrows a
// threshold, the pass's writes going on meanwhile.
#include <memory>
#include <string>

#include "db/wal.hpp"

namespace orlix::db {
class Connection;
}

namespace orlix::indexer {

class BackgroundFold;

class PassLog {
 public:
  explicit PassLog(db::Connection& conn);
  ~PassLog();
  PassLog(const PassLog&) = delete;
  PassLog& operator=(const PassLog&) = delete;

  // After each commit of the pass. The log is folded back once it outgrows the threshold; the
  // connection's own automatic checkpoints are off meanwhile (each one would flush the library
  // file to disk).
  void fold_if_large();

  // Ends a fold still running on its thread.
  void end_fold();

 private:
  db::Connection& conn_;
  db::LogWatch watch_;
  std::unique_ptr<BackgroundFold> fold_;
};

}  // namespace orlix::indexer
