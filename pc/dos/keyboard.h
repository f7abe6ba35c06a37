// The keyboard: standard input, polled; on a terminal the key that answers the prompt is
// then read, so it does not start the next command line; a batch's prompts take
// their answers from any standard input.
#pragma once

#include <cstdint>

// True when a keystroke waits. Without a key it lingers a few milliseconds first, so that
// a key-wait loop sleeps instead of spinning a core. A pending break counts as a key, as
// Ctrl-Break leaves one in the BIOS buffer. Standard input that is not a terminal counts
// as a key when it is readable, at end of file or absent.
bool KeyWaiting();

namespace keyboard {

// On a terminal: non-canonical input without echo, so single keys show up unechoed.
void Start();
// After standard input was read as the image: keys come from the controlling terminal,
// which becomes standard input, when there is one; without one the end of input stays,
// and answers a prompt as any end of input does.
void TakeKeysFromTerminal();
// Puts the terminal settings back without discarding typed input.
void Restore();
// On a terminal: reads the keystroke that is waiting (all the bytes of one key, as an
// arrow key's sequence), without waiting for more. Any other standard input is left as it
// is: what counts as the key there is only that it is readable or at its end.
void TakeKey();
// Drops keys typed but not yet read (the break does this), on a terminal only.
void DiscardWaiting();

// A batch's answer to a prompt, taken once KeyWaiting said it is there, so that the next
// prompt waits for one of its own: on a terminal the keys typed (Ctrl-D among them is the
// end of input), otherwise one line of input or its end. A pending break takes nothing.
enum class Answer : uint8_t { kKey, kEndOfInput };
Answer TakeAnswer();
// Whether the keys come from a terminal.
bool FromTerminal();

// Job control, from a signal handler: the terminal put back, stopped by `signal`'s own
// default action, and on continuing the terminal taken again. Async-signal-safe.
void StopForJobControl(int signal);
// After a stop the tool did not see coming (SIGSTOP): the settings again, if taken.
void Retake();

}  // namespace keyboard
