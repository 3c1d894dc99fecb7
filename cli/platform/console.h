// imgconv's console: stop requests, the terminal the progress bar draws on, the command line.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

// Ctrl+C and the system's requests to end (SIGINT and SIGTERM; on Windows also closing the
// console, logging off, shutting down) set stop, so that the run ends cleanly; a second request
// ends the process at once.
void CatchStopRequests(std::atomic<bool>& stop);

// Whether stream is a terminal that takes the bar's control sequences (where the console has to be
// asked for them, they are switched on).
bool IsTerminal(std::FILE* stream);

// The standard streams as the program uses them: input in bytes as they come, output shown as
// UTF-8 (on Windows: the console's code page for the run, and input in binary mode).
void PrepareConsole();

// The arguments in UTF-8, whatever the system handed to main.
std::vector<std::string> Utf8Arguments(int argc, char** argv);
