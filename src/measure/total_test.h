// Total testing for the database: asks for the drive model's name, measures
// the drive completely (timings and the cache curve), adds the result to
// cdd.lst and opens the table of characteristics on it.
#pragma once

namespace measure {

// The history kind of the model names typed so far.
constexpr int MODEL_NAME_KIND = 8;

// The command handler. Returns what the table returns, or -1 on the first
// error (left in pending_error for the menu loop); 0 when no name was given.
int run_total_test();

// The "Name of model" dialog: 0 with the name in edit_buffer, or -1 when the
// user left without a name (Esc, Cancel, the close box).
int ask_model_name();

}  // namespace measure
