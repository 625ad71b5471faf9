// A floating list to pick one entry from, with incremental search.
#pragma once

namespace ui {

// entries: count slots of stride bytes, of which the first `shown` characters
// are displayed. Returns the chosen index or -1. `list_id` names the list:
// reopened with the id of the call before, it starts where that call ended.
// Id 0 is no list in particular and always starts at the top. The entries'
// address is no identity: another list may be built at the same place.
int pick_list(int x1, int y1, int x2, int y2, const char* entries, const char* title, int count,
              int shown, int stride, unsigned list_id);

// Forgets the list last shown, as at start-up.
void reset_pick_list();

}  // namespace ui
