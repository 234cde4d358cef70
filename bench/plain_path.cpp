// Linked into corvane-scalar only: selects the plain scalar search before
// main runs, so the same driver measures the path every fast one is checked
// against.
#include "refine/search.h"

namespace {

const bool plain_path_selected = set_search_path(SearchPath::scalar);

}  // namespace
