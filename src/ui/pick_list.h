// A floating list to pick one entry from, with incremental search.
#pragma once

namespace ui {

// entries: count slots of stride bytes, of which the first `shown` characters
// are displayed. Returns the chosen index or -1. Reopened on the same entries
// it starts where the last call ended.
int pick_list(int x1, int y1, int x2, int y2, const char* entries, const char* title, int count,
              int shown, int stride);

}  // namespace ui
