#include "db/file.hpp"
