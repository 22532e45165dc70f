#include "cli/ProgramLauncher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace quillora {

namespace {

constexpr const char *desktopProgram = "quillora-desktop";

// The folder of this program's own file; empty when /proc is not there to
// say.
std::filesystem::path ownFolder()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}

// Replaces this process with the program at path when it is there.
void execIfThere(const std::string &path, char **argv)
{
    if (::access(path.c_str(), X_OK) == 0)
        ::execv(path.c_str(), argv);
}

} // namespace

std::string headlessProgramPath(const std::filesystem::path &ownFolder)
{
    // The same layout in the build tree (build/bin, build/libexec) as
    // installed. Without a folder of our own, a path relative to it would
    // be relative to wherever the user happens to be.
    if (!ownFolder.is_absolute())
        return QUILLORA_INSTALLED_HEADLESS;
    return (ownFolder / QUILLORA_HEADLESS_FROM_BIN).lexically_normal().string();
}

std::string desktopProgramPath(const std::filesystem::path &ownFolder)
{
    if (!ownFolder.is_absolute())
        return QUILLORA_INSTALLED_DESKTOP;
    return (ownFolder / desktopProgram).string();
}

int execDesktopApp(char **argv)
{
    const std::string path = desktopProgramPath(ownFolder());
    argv[0] = const_cast<char *>(path.c_str());
    execIfThere(path, argv);
    argv[0] = const_cast<char *>(desktopProgram);
    ::execvp(desktopProgram, argv);
    std::fprintf(stderr, "quillora: could not start %s: %s\n", desktopProgram, std::strerror(errno));
    return 1;
}

int execHeadlessProgram(char **argv)
{
    // The arguments stay as they were typed, name included, so the process
    // list shows the command the user ran.
    const std::string path = headlessProgramPath(ownFolder());
    execIfThere(path, argv);
    std::fprintf(stderr, "quillora: could not start %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
}

} // namespace quillora
