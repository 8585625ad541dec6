#include "shell/shell.hpp"
#include "platform/file_ops.hpp"
#include "db/pool.hpp"
