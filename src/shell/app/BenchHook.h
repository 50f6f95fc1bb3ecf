#pragma once

// The measuring tools' remote: when TARNWAVE_BENCH_FIFO names a FIFO, the
// application reads one command a line from it and does what a user's click
// would do, through the same calls the controls make:
//   load L|R <file>     the file dropped on the left or right deck
//   play L|R 0|1        the deck's play button
//   page L|R 0|1|2      the deck's page switcher (turntable, effects, remixer)
//   resize W H          the main window resized
//   queue <file>        the file added to the end of the up-next queue
//   autodj X            the auto-DJ button pressed (X: any word)
// Without the variable nothing is installed. Used by scripts/app-cpu.sh only.
//
// Threads: main thread.

namespace tw {

void installBenchHookIfAsked();

} // namespace tw
