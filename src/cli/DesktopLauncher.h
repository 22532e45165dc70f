#pragma once

namespace quillora {

// The desktop app is a program of its own, so the command line never loads
// the GUI libraries: starting `quillora send` stays quick, and a server
// needs none of them. Replaces this process with quillora-desktop (next to
// this program, else from PATH) and the same arguments; returns the exit
// code only when that fails.
int execDesktopApp(char **argv);

} // namespace quillora
