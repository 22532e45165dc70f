#pragma once

#include <filesystem>
#include <string>

namespace quillora {

// The command line's front starts the other programs in its place, with the
// same arguments; each returns the exit code only when that fails.

// The desktop app is a program of its own, so the command line never loads
// the GUI libraries. Runs quillora-desktop, next to this program (where it
// is installed when this program's folder is not known), else from PATH.
int execDesktopApp(char **argv);

// The commands that run an engine or look at the network (serve, peers,
// connect, devices, doctor, and send with no instance running) live in the
// headless program, which loads the engine and the network library; the
// front needs neither. Runs it from its folder beside this program's
// (libexec/quillora/quillora), so it is listed as quillora too.
int execHeadlessProgram(char **argv);

// Where those programs are, given the folder of this program's own file:
// always an absolute path. When that folder is not known (empty, as when
// /proc cannot be read), the installed one, never one relative to the
// current folder.
std::string headlessProgramPath(const std::filesystem::path &ownFolder);
std::string desktopProgramPath(const std::filesystem::path &ownFolder);

} // namespace quillora
