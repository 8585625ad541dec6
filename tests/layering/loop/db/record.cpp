#include "db/record.hpp"
#include "db/file.hpp"
