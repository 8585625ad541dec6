#pragma once
#include "db/record.hpp"
