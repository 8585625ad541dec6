#include "db/log.hpp"
#include "db/record.hpp"
