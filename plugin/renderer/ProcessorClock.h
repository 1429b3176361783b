#pragma once
// The processor clock in MHz, which the frame stamp prints. Measured once, the first time it
// is asked for, by counting time-stamp ticks over one second of the platform clock; loading
// the library never waits for it. Any thread may ask; the first caller measures and the
// others wait for its answer.

int processorClockMHz();
