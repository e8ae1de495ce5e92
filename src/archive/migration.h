// Brings an archive of an older schema up to this one.
#pragma once

#include <cstdint>

#include "store.h"

namespace kestrel::archive {

// Versions 1 and 2 kept a row per frame; version 1 had no summaries. The frames go
// into chunks in the order they came, each with all its receptions, and the
// summaries are made again from them. Runs in the store's write transaction.
void Migrate(Store& store, int64_t from);

}  // namespace kestrel::archive
