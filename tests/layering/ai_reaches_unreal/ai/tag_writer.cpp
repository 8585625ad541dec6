#include "library/asset_record.hpp"
#include "indexer/ai_queue.hpp"
#include "unreal/import.hpp"
