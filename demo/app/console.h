#ifndef IBS_DEMO_APP_CONSOLE_H
#define IBS_DEMO_APP_CONSOLE_H

// Runs both demonstrations, writes the closing prompt and waits for one character.
// Returns the exit status: 0 when both signatures verified and the output was
// written, 1 otherwise.
int run_console();

#endif
