#pragma once

namespace quillora {

struct CommandLine;

// Runs the desktop app (tray icon, panel, settings, notifications) until the
// user quits. Creates the QApplication itself; returns the exit code.
int runDesktopApp(int &argc, char **argv, const CommandLine &line);

// Whether an environment switch is on: set to exactly "1".
bool environmentSwitchOn(const char *name);

} // namespace quillora
