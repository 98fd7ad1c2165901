#pragma once
// Link point between the generated page-file table (made at build time from
// the page build) and the code that serves it.

#include <span>

#include "app/page_files.hpp"

namespace tarvo::app {

// The generated table, sorted by key; identical file contents share one array.
std::span<const EmbeddedAsset> generated_page_assets();

}  // namespace tarvo::app
