#pragma once
// --simulate: one citac-sim child on a pseudo-terminal for each offered port, COM1 and COM2.
#include <array>
#include <string>

// Starts them and points devices[0] and devices[1] at them; false (with the reason on standard
// error) when one could not start. Start them before any signal handling of the process, which
// they would inherit.
bool StartSimulators(std::array<std::string, 4>& devices);
// Stops them and removes their links and directory; async-signal-safe, for an exit clean-up.
void StopSimulators();
// Stops them and waits for them to end.
void EndSimulators();
