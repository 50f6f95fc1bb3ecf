#pragma once

// The measuring tools' remote: when TARNWAVE_BENCH_FIFO names a FIFO, the
// application reads one command a line from it and does what a user's click
// would do, through the same calls the controls make:
//   load L|R <file>     the file dropped on the left or right deck
//   play L|R 0|1        the deck's play button
//   page L|R 0|1|2      the deck's page switcher (turntable, effects, remixer)
//   cue L|R 1..4        the cue button's set press; prints the cue's time and
//                       the deck's heard and rendered positions on stderr
//   speed L|R S         the deck's tempo set to S as a controller's fader sets it
//   resize W H          the main window resized
//   queue <file>        the file added to the end of the up-next queue
//   autodj X            the auto-DJ button pressed (X: any word)
//   search TEXT         TEXT typed into the library's search field a letter at
//                       a time ("-": the field emptied)
// Without the variable nothing is installed. Used by scripts/app-cpu.sh and scripts/app-glitch.sh.
//
// Threads: main thread.

namespace tw {

void installBenchHookIfAsked();

} // namespace tw
