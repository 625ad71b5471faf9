// The DOS critical-error prompt (interrupt 24h): Abort, Repeat, Ignore or
// Fail, asked on the top two rows of the screen itself.
#pragma once
#include <cstdint>

namespace app {

extern const char CRITICAL_PROMPT[];

// The answer of a key (its character byte, Latin or code page 866 letter on
// the same key of the Russian layout): 2 abort, 1 retry, 0 ignore, 3 fail,
// -1 for any other key.
int critical_answer_of_key(std::uint8_t ch);

// Shows the prompt over the top two rows, reads keys until one answers, puts
// the rows back and returns the answer.
int critical_error_prompt();

// Abort ends the program: thrown through the failing DOS call up to start-up,
// which gives the screen back and ends without writing the settings.
struct ProgramAbort {};

// The handler installed for the DOS layer: the prompt, with Abort thrown.
int critical_error_handler(int error_code, int drive);
void install_critical_error_handler();

}  // namespace app
